// The scan view in the test LAN, driven like a user: typing the range and
// the ports, pressing Start, reading the host list and the detail pane,
// exporting through the menu into the download folder, the question before a
// public range, and coming back: to the view while a scan runs, to the same
// range within a minute (the scanner's neighbour entries turned stale by
// hand, the kernel's delay before re-probing one set to its stock value and
// put back afterwards), and to the More menu in the smallest window.
// Screenshots of the dashboard and the scan view in
// both themes go to lib/ui.js's shotsDir for a person to look at; the tests
// check what the picture must show (size, the theme's background, contrast).
//
// Runs inside the scanner's namespace (tests/net/run.sh). The "public" range
// is web's documentation address of lan.env, reached on-link: a confirmed
// scan of it stays inside the bed, and web counts what reaches it there.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { downloaded, invoke, recordEvents, recordedEvents, sleep, waitFor } from '../lib/app.js';
import { useApp } from '../lib/suite.js';
import {
  allowScreenshots,
  appearanceIs,
  checkedShot,
  chooseLocale,
  chooseTheme,
  click,
  menuItemsSeen,
  openView,
  pinSystemAppearance,
  resizeWindow,
  saveShot,
  texts,
  themeBackground,
  typeInto,
  worstContrasts,
} from '../lib/ui.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const testbed = path.join(here, '..', '..', 'net', 'testbed.sh');

const range = '10.77.0.1-10.77.0.30';
const ports = '22,80,443,8080';
const publicAddress = '198.51.100.7';   // QV_WEB_PUBLIC_IP
const publicCounter = 'public_hits';     // QV_WEB_PUBLIC_COUNTER
const scanLimitMs = 20_000;
// Long enough for a start that was wrongly sent to reach web.
const quietWatchMs = 1500;
// Below this a text is hard to read (WCAG's floor for large text and controls).
const minContrast = 3;

const webMac = '00:1e:65:00:00:10';
// The bed as the host list shows it, in address order: hostname, MAC,
// vendor, pills as [text, class].
const lan = [
  ['10.77.0.1', null, '00:19:e7:00:00:01', 'Cisco', []],
  ['10.77.0.2', null, null, null, []],
  ['10.77.0.10', 'web.lan.test', webMac, 'Intel', [['SSH', 'pill-ssh'], ['HTTP', 'pill-http'], ['HTTPS', 'pill-http']]],
  ['10.77.0.11', 'printer.local', '00:11:24:00:00:11', 'Apple', [['HTTP-Alt', 'pill-http']]],
  ['10.77.0.12', 'quiet.lan.test', '00:19:e0:00:00:12', 'TP-Link', [['SSH', 'pill-ssh']]],
  ['10.77.0.13', null, '00:24:81:00:00:13', 'HP', []],
  ['10.77.0.20', null, '52:54:00:12:34:56', 'QEMU', []],
];
const portNumbers = { SSH: 22, HTTP: 80, HTTPS: 443, 'HTTP-Alt': 8080 };


const firstRange = '10.77.0.1-10.77.0.13';
// web and dropper, with ports: dropper drops every SYN, so its port scan
// waits out a timeout per batch of ports and the scan runs for seconds.
const slowRange = '10.77.0.10,10.77.0.13';
const slowPorts = '1-300';
const slowScanLimitMs = 40_000;

// The hosts of firstRange that answer, with their MACs (lan.env).
const macs = {
  '10.77.0.1': '00:19:e7:00:00:01',
  '10.77.0.10': '00:1e:65:00:00:10',
  '10.77.0.11': '00:11:24:00:00:11',
  '10.77.0.12': '00:19:e0:00:00:12',
  '10.77.0.13': '00:24:81:00:00:13',
};
const scanner = '10.77.0.2';  // the program's own address: no MAC, no ports
const delaySetting = '/proc/sys/net/ipv4/neigh/eth0/delay_first_probe_time';
const stockDelayS = '5';
const smallest = { width: 960, height: 600 };


const probeEvents = ['probe:host', 'probe:ports', 'probe:progress', 'probe:error', 'probe:done'];

pinSystemAppearance();
allowScreenshots();

/** Packets that reached web's documentation address so far. */
function publicHits() {
  const listing = execFileSync('bash', [testbed, 'exec', 'web', 'nft', 'list', 'counter', 'inet', 'quorvel_public', publicCounter],
    { encoding: 'utf8', timeout: 5000 });
  const match = listing.match(/packets (\d+)/);
  assert.ok(match, listing);
  return Number(match[1]);
}

/** The host list's rows as [ip, hostname, mac, [pill text, pill class]...]. */
function hostRows(browser) {
  return browser.execute(() => [...document.querySelectorAll('.results tbody tr')].map((row) => {
    const cells = [...row.cells].map((cell) => cell.textContent.trim());
    const pills = [...row.cells[3].querySelectorAll('.pill')]
      .map((pill) => [pill.textContent.trim(), [...pill.classList].find((c) => c.startsWith('pill-'))]);
    return [cells[0], cells[1], cells[2], pills, cells[3]];
  }));
}

/** The detail pane: its heading, its name/value pairs, its service rows. */
function detailPane(browser) {
  return browser.execute(() => {
    const pane = document.querySelector('aside.detail');
    const terms = [...pane.querySelectorAll('dt')].map((dt) => [dt.textContent.trim(), dt.nextElementSibling.textContent.trim()]);
    const services = [...pane.querySelectorAll('tbody tr')].map((row) => [...row.cells].map((cell) => cell.textContent.replace(/\s+/g, ' ').trim()));
    return { ip: pane.querySelector('h2')?.textContent.trim() ?? null, terms, services };
  });
}

/** Clicks the host list's row of `ip`. */
async function selectHost(browser, ip) {
  for (const row of await browser.$$('.results tbody tr')) {
    const cell = await row.$('td');
    if ((await cell.getText()).trim() === ip) {
      // The driver clicks cells, not rows; the row takes the click from its cell.
      await cell.click();
      await waitFor(async () => (await detailPane(browser)).ip === ip, { what: `the detail pane of ${ip}` });
      return;
    }
  }
  assert.fail(`no row for ${ip}`);
}

/** Presses Start and waits for the scan's end; answers its events. */
async function startAndFinish(browser, press) {
  await recordEvents(browser, probeEvents);
  await press();
  const events = await waitFor(async () => {
    const recorded = await recordedEvents(browser);
    return recorded.some((e) => e.event === 'probe:done') && recorded;
  }, { timeoutMs: scanLimitMs, what: 'the end of the scan' });
  assert.deepEqual(events.filter((e) => e.event === 'probe:error'), []);
  // The view has taken the end: Start is back, Stop is not.
  await (await browser.$('[data-testid="scan-start"]')).waitForEnabled({ timeout: 5000 });
  assert.equal(await (await browser.$('[data-testid="scan-stop"]')).isEnabled(), false);
  return events;
}

async function setPortScan(browser, on) {
  const box = await browser.$('.form .check input[type="checkbox"]');
  if ((await box.isSelected()) !== on) await box.click();
}

/** Types `range`, starts and waits for the end. */
function scanRange(browser, text) {
  return startAndFinish(browser, async () => {
    await typeInto(browser, '[data-testid="scan-range"]', text);
    await click(browser, '[data-testid="scan-start"]');
  });
}

async function toScanView(browser) {
  await openView(browser, '/probe');
  await (await browser.$('[data-testid="scan-range"]')).waitForExist({ timeout: 5000 });
}

describe('the scan view in the test LAN', () => {
  const app = useApp();

  it('scans the range typed into the form and lists the live hosts in address order with their ports', async () => {
    const { browser } = app;
    await openView(browser, '/probe');
    await typeInto(browser, '[data-testid="scan-range"]', range);
    await (await browser.$('[data-testid="scan-preset"]')).selectByAttribute('value', 'custom');
    await typeInto(browser, '[data-testid="scan-ports"]', ports);
    await startAndFinish(browser, () => click(browser, '[data-testid="scan-start"]'));

    const rows = await waitFor(async () => {
      const shown = await hostRows(browser);
      return shown.length === lan.length && shown;
    }, { what: `${lan.length} rows` });
    assert.deepEqual(rows.map(([ip, hostname, mac, pills]) => [ip, hostname, mac, pills]),
      lan.map(([ip, hostname, mac, , pills]) => [ip, hostname ?? '—', mac ?? '—', pills]));
    for (const row of rows) if (row[3].length === 0) assert.equal(row[4], '—', `no ports of ${row[0]}`);
    assert.deepEqual(await texts(browser, '.results [role="tab"]'), [`Hosts (${lan.length})`, 'Port summary (4)']);
    assert.equal(await (await browser.$('[data-testid="scan-range"]')).getValue(), range);
    assert.deepEqual(await texts(browser, '.scan .progress'), [], 'no progress bar after the end');

    for (const [ip, hostname, mac, vendor, pills] of lan.filter(([ip]) => ['10.77.0.10', '10.77.0.11'].includes(ip))) {
      await selectHost(browser, ip);
      const pane = await detailPane(browser);
      assert.deepEqual(pane.terms, [['Hostname', hostname], ['Vendor', vendor], ['MAC', mac]]);
      assert.deepEqual(pane.services.map(([service]) => service), pills.map(([name]) => `${name} ${portNumbers[name]}`));
      for (const [, latency] of pane.services) assert.match(latency, /^\d+ ms$/);
      assert.deepEqual(await texts(browser, '.results tbody tr.selected td:first-child'), [ip]);
    }
  });

  it('takes the screenshots of the dashboard and the scan view, light and dark, and in Chinese', async (t) => {
    const { browser } = app;
    // Contrast is judged after every picture is taken, so a fault in one
    // theme still leaves all the pictures to look at.
    const contrasts = {};
    const lowContrast = [];
    const shoot = async (name, theme) => {
      // A spot of the main area's padding shows the page's own background.
      const { contrast } = await checkedShot(browser, name, { theme });
      contrasts[name] = worstContrasts(contrast);
      assert.ok(contrast.count > 20, `${name}: texts found`);
      const low = contrast.worst.filter(({ ratio }) => ratio < minContrast);
      if (low.length > 0) lowContrast.push({ name, low });
    };
    const toDashboard = async () => {
      await openView(browser, '/');
      await waitFor(async () => (await texts(browser, '.overview .hosts li')).length === lan.length, { what: 'the dashboard hosts' });
    };
    const toScanView = async () => {
      await openView(browser, '/probe');
      await waitFor(async () => (await hostRows(browser)).length === lan.length, { what: 'the scan view hosts' });
      await selectHost(browser, '10.77.0.10');
    };

    for (const theme of ['light', 'dark']) {
      await chooseTheme(browser, theme);
      await appearanceIs(browser, { theme, background: `rgb(${themeBackground[theme].join(', ')})` });
      await toScanView();
      await shoot(`scan-${theme}-en`, theme);
      await toDashboard();
      assert.deepEqual(await texts(browser, '.overview .hosts .ip'), lan.map(([ip]) => ip));
      await shoot(`dashboard-${theme}-en`, theme);
    }
    await chooseLocale(browser, 'zh-CN');
    await appearanceIs(browser, { lang: 'zh-CN' });
    assert.deepEqual(await texts(browser, '.overview .hosts h2'), [`快速开始 (${lan.length})`]);
    await shoot('dashboard-dark-zh', 'dark');
    await chooseTheme(browser, 'light');
    await toScanView();
    assert.deepEqual(await texts(browser, '.results [role="tab"]'), [`主机列表 (${lan.length})`, '端口汇总 (4)']);
    await shoot('scan-light-zh', 'light');
    await chooseLocale(browser, 'en-US');
    await appearanceIs(browser, { lang: 'en-US' });
    for (const [name, worst] of Object.entries(contrasts)) t.diagnostic(`lowest text contrast of ${name}: ${worst}`);
    assert.deepEqual(lowContrast, [], `texts below a contrast of ${minContrast}`);
  });

  it('exports the list as CSV and as JSON into the download folder', async () => {
    const { browser, home } = app;
    await click(browser, '[data-testid="export-menu"]');
    await click(browser, '[data-testid="export-csv"]');
    const lines = lan.length + 1;
    const csv = await downloaded(home, /^quorvel-scan-\d+\.csv$/, (text) => text.split('\n').length === lines);
    const portsCell = (pills) => pills.map(([name]) => `${portNumbers[name]}/${name}`).join(';');
    assert.deepEqual(csv.text.split('\n'), [
      'ip,hostname,mac,vendor,status,ports',
      ...lan.map(([ip, hostname, mac, vendor, pills]) =>
        [ip, hostname ?? '', mac ?? '', vendor ?? '', 'online', portsCell(pills)].join(',')),
    ]);
    assert.deepEqual(await texts(browser, '.results [role="menu"]'), [], 'the menu closes');

    await click(browser, '[data-testid="export-menu"]');
    await click(browser, '[data-testid="export-json"]');
    const json = await downloaded(home, /^quorvel-scan-\d+\.json$/, (text) => {
      try {
        return JSON.parse(text).length === lan.length;
      } catch {
        return false;  // still being written
      }
    });
    const hosts = JSON.parse(json.text);
    assert.deepEqual(hosts.map((h) => [h.ip, h.hostname, h.mac, h.vendor, h.status, h.openPorts.map((p) => [p.port, p.protocol])]),
      lan.map(([ip, hostname, mac, vendor, pills]) => [ip, hostname, mac, vendor, 'online', pills.map(([name]) => [portNumbers[name], name])]));
    // The exports are the hosts the program stored for the scan.
    const stored = await invoke(browser, 'get_scan_hosts');
    assert.deepEqual(hosts.map((h) => h.ip), stored.value.map((h) => h.ip));
  });

  it('asks before a public range, and cancelling sends nothing', async () => {
    const { browser } = app;
    const hitsBefore = publicHits();
    await recordEvents(browser, probeEvents);
    await typeInto(browser, '[data-testid="scan-range"]', publicAddress);
    await click(browser, '[data-testid="scan-start"]');
    const dialog = await browser.$('[role="alertdialog"]');
    await dialog.waitForDisplayed({ timeout: 5000, timeoutMsg: 'no confirmation for a public range' });
    assert.deepEqual(await texts(browser, '[role="alertdialog"] h3, [role="alertdialog"] p, [role="alertdialog"] button'),
      ['Scan public addresses', 'This range includes non-private addresses. Continue?', 'Confirm scan', 'Cancel']);
    await click(browser, '[role="alertdialog"] button.secondary');
    await dialog.waitForDisplayed({ reverse: true, timeout: 5000 });

    await sleep(quietWatchMs);
    assert.equal(publicHits(), hitsBefore, 'nothing reached the public address');
    assert.deepEqual(await recordedEvents(browser), [], 'no scan events');
    const tasks = await invoke(browser, 'get_running_tasks');
    assert.deepEqual(tasks.value.filter((task) => task.kind === 'probe'), []);
    // The last scan's hosts stay listed; Start is ready for another try.
    assert.equal((await hostRows(browser)).length, lan.length);
    assert.equal(await (await browser.$('[data-testid="scan-start"]')).isEnabled(), true);
  });

  it('scans the public range once confirmed, and only that address', async () => {
    const { browser } = app;
    const hitsBefore = publicHits();
    const events = await startAndFinish(browser, async () => {
      await click(browser, '[data-testid="scan-start"]');
      await click(browser, '[role="alertdialog"] button.primary');
    });
    assert.deepEqual([...new Set(events.filter((e) => e.event === 'probe:host').map((e) => e.payload.host.ip))], [publicAddress]);
    assert.ok(publicHits() > hitsBefore, 'the confirmed scan reached the address');
    const rows = await waitFor(async () => {
      const shown = await hostRows(browser);
      return shown.length === 1 && shown;
    }, { what: 'the one host of the public range' });
    // web's second address: web's MAC, and none of its ports (they listen on its LAN address).
    assert.deepEqual(rows.map(([ip, , mac, pills]) => [ip, mac, pills]), [[publicAddress, webMac, []]]);
    await selectHost(browser, publicAddress);
    assert.deepEqual((await detailPane(browser)).terms.filter(([term]) => term !== 'Hostname'),
      [['Vendor', 'Intel'], ['MAC', webMac]]);
    assert.deepEqual(await texts(browser, '[role="alertdialog"]'), []);
  });

  it('leaving and re-entering during a scan shows that scan\'s hosts alone, as the back end stores them', async () => {
    const { browser } = app;
    await toScanView(browser);
    await setPortScan(browser, false);
    await scanRange(browser, firstRange);
    const first = await waitFor(async () => {
      const rows = await hostRows(browser);
      return rows.length >= 6 && rows;
    }, { what: 'the first scan\'s hosts' });

    await setPortScan(browser, true);
    await (await browser.$('[data-testid="scan-preset"]')).selectByAttribute('value', 'custom');
    await typeInto(browser, '[data-testid="scan-ports"]', slowPorts);
    await typeInto(browser, '[data-testid="scan-range"]', slowRange);
    await recordEvents(browser, probeEvents);
    await click(browser, '[data-testid="scan-start"]');
    await waitFor(async () => (await hostRows(browser)).length === 2, { what: 'the slow scan\'s two hosts' });

    // To the Overview and back while the scan runs.
    await openView(browser, '/');
    await waitFor(async () => (await texts(browser, '.overview')).length === 1, { what: 'the Overview' });
    await toScanView(browser);
    const running = await invoke(browser, 'get_running_tasks');
    assert.ok(running.value.some((task) => task.kind === 'probe'), 'the scan still ran when the view came back');
    await sleep(500);  // the view's mount-time reads have answered
    assert.deepEqual((await hostRows(browser)).map(([ip]) => ip), ['10.77.0.10', '10.77.0.13']);
    assert.equal(await (await browser.$('[data-testid="scan-stop"]')).isEnabled(), true);

    await waitFor(async () => (await recordedEvents(browser)).some((e) => e.event === 'probe:done'),
      { timeoutMs: slowScanLimitMs, what: 'the end of the slow scan' });
    await (await browser.$('[data-testid="scan-start"]')).waitForEnabled({ timeout: 5000 });
    const stored = await invoke(browser, 'get_scan_hosts');
    const shown = (await hostRows(browser)).map(([ip]) => ip);
    assert.deepEqual(shown, stored.value.map((host) => host.ip));
    assert.deepEqual(shown, ['10.77.0.10', '10.77.0.13']);
    assert.ok(first.length > shown.length);
  });

  it('a rescan within a minute keeps every MAC', async () => {
    const { browser } = app;
    await setPortScan(browser, false);
    const oldDelay = readFileSync(delaySetting, 'utf8').trim();
    writeFileSync(delaySetting, stockDelayS);
    try {
      for (const round of [1, 2]) {
        await scanRange(browser, firstRange);
        // A minute later the kernel holds these entries as stale.
        for (const [ip, mac] of Object.entries(macs)) {
          execFileSync('ip', ['neigh', 'replace', ip, 'lladdr', mac, 'dev', 'eth0', 'nud', 'stale'], { timeout: 5000 });
        }
        await scanRange(browser, firstRange);
        const rows = await hostRows(browser);
        const shownMacs = Object.fromEntries(rows.filter(([ip]) => ip in macs).map(([ip, , mac]) => [ip, mac]));
        assert.deepEqual(shownMacs, macs, `round ${round}`);
        const stored = await invoke(browser, 'get_scan_hosts');
        assert.deepEqual(Object.fromEntries(stored.value.filter((h) => h.ip in macs).map((h) => [h.ip, h.mac])), macs);
      }
    } finally {
      writeFileSync(delaySetting, oldDelay);
      // As the bed keeps them, for whatever runs next.
      for (const [ip, mac] of Object.entries(macs)) {
        execFileSync('ip', ['neigh', 'replace', ip, 'lladdr', mac, 'dev', 'eth0', 'nud', 'reachable'], { timeout: 5000 });
      }
    }
  });

  it('the More menu is whole and inside the smallest window, for a host without MAC or ports too', async () => {
    const { browser } = app;
    await resizeWindow(browser, smallest);
    for (const [ip, items, locale] of [[scanner, 3, 'en-US'], ['10.77.0.13', 4, 'en-US'], [scanner, 3, 'zh-CN'], ['10.77.0.13', 4, 'zh-CN']]) {
      await chooseLocale(browser, locale);
      await appearanceIs(browser, { lang: locale });
      await selectHost(browser, ip);
      await click(browser, '[data-testid="host-more"]');
      await (await browser.$('[data-testid="host-more-menu"]')).waitForDisplayed({ timeout: 5000 });
      // Each item is inside the window and is what the window shows at its
      // corners: nothing clips or covers it.
      const seen = await menuItemsSeen(browser, '[data-testid="host-more-menu"]');
      assert.equal(seen.length, items, ip);
      for (const item of seen) assert.deepEqual(item, { text: item.text, visible: true, inside: true, whole: true }, ip);
      const heading = await browser.execute(() => {
        const h2 = document.querySelector('aside.detail h2').getBoundingClientRect();
        return document.elementFromPoint(h2.left + 2, h2.top + h2.height / 2)?.tagName ?? null;
      });
      assert.equal(heading, 'H2', `the menu leaves the address heading of ${ip} uncovered`);
      const { image } = await saveShot(browser, `more-menu-960x600-${locale}-${ip}`);
      const dpr = await browser.execute(() => devicePixelRatio);
      assert.deepEqual([image.width, image.height], [smallest.width * dpr, smallest.height * dpr]);
      await click(browser, '[data-testid="host-more"]');  // closes it again
    }
    await chooseLocale(browser, 'en-US');
  });

  it('the Export menu is placed like the More menu: whole and inside the smallest window', async () => {
    const { browser } = app;
    for (const locale of ['en-US', 'zh-CN']) {
      await chooseLocale(browser, locale);
      await appearanceIs(browser, { lang: locale });
      await click(browser, '[data-testid="export-menu"]');
      await (await browser.$('[data-testid="export-menu-list"]')).waitForDisplayed({ timeout: 5000 });
      const seen = (await menuItemsSeen(browser, '[data-testid="export-menu-list"]')).map(({ text, ...placed }) => placed);
      assert.deepEqual(seen, [{ visible: true, inside: true, whole: true }, { visible: true, inside: true, whole: true }], locale);
      await saveShot(browser, `export-menu-960x600-${locale}`);
      await click(browser, '[data-testid="export-menu"]');  // closes it again
    }
    await chooseLocale(browser, 'en-US');
  });
});
