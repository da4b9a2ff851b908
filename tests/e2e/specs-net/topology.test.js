// The topology view and the one-shot tool views in the test LAN, driven like
// a user: a scan of the LAN, then the scan view's shortcuts into the
// topology, the reverse lookup and Wake-on-LAN, the picture exported as SVG
// and as PNG into the download folder and both files opened again, the forms'
// refusal of emptied number fields, and screenshots of the five views in both
// themes (in lib/ui.js's shotsDir, for a person to look at).
//
// Runs inside the scanner's namespace (tests/net/run.sh). Addresses, names
// and MACs are those of tests/net/lan.env.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { downloadDir, downloads, recordEvents, recordedEvents, waitFor } from '../lib/app.js';
import { useApp } from '../lib/suite.js';
import {
  allowScreenshots,
  appearanceIs,
  checkedShot,
  chooseTheme,
  inBothLanguages,
  click,
  clickText,
  openView,
  pinSystemAppearance,
  readPng,
  saveShot,
  shotsDir,
  texts,
  typeInto,
} from '../lib/ui.js';

const range = '10.77.0.1-10.77.0.30';
const scanLimitMs = 20_000;
const gateway = '10.77.0.1';
const web = '10.77.0.10';
const webMac = '00:1e:65:00:00:10';
// The scanned LAN as the topology captions it: a host's name, else its
// address (quiet.lan.test has 14 characters: shown whole).
const captions = [gateway, '10.77.0.2', 'web.lan.test', 'printer.local', 'quiet.lan.test', '10.77.0.13', '10.77.0.20'];
// The scanned hosts that have a MAC (the scanner itself has none in its own table).
const hostsWithMac = 6;

const themeCard = { light: [255, 255, 255], dark: [30, 30, 30] };
const themeAccent = { light: 'rgb(59, 130, 246)', dark: 'rgb(96, 165, 250)' };
const onlineGreen = [34, 197, 94];

pinSystemAppearance();
allowScreenshots();

/** Runs `press`, then waits for one new complete file of `pattern`; answers its bytes. */
async function exported(home, pattern, press, complete) {
  const before = new Set(downloads(home, pattern));
  await press();
  return waitFor(() => {
    const fresh = downloads(home, pattern).filter((name) => !before.has(name));
    assert.ok(fresh.length <= 1, `one file per export: ${fresh}`);
    if (fresh.length === 0) return null;
    const bytes = readFileSync(path.join(downloadDir(home), fresh[0]));
    return complete(bytes) && { name: fresh[0], bytes };
  }, { what: `a download named ${pattern}` });
}

/** Whether the bytes are a whole PNG (its end chunk has arrived). */
const wholePng = (bytes) => bytes.length > 12 && bytes.subarray(-8, -4).toString('latin1') === 'IEND';

/** The circles of the drawn picture: id, centre, radius, fill. */
function drawnNodes(browser) {
  return browser.execute(() => [...document.querySelectorAll('[data-testid="topology-node"]')].map((g) => {
    const circle = g.querySelector('circle');
    return {
      id: g.dataset.id,
      x: Number(circle.getAttribute('cx')),
      y: Number(circle.getAttribute('cy')),
      r: Number(circle.getAttribute('r')),
      fill: getComputedStyle(circle).fill,
      caption: g.querySelector('text').textContent,
    };
  }));
}

/** Selects the scan view's host `ip` and picks `item` of its detail pane's "More" menu. */
async function hostShortcut(browser, ip, item) {
  await openView(browser, '/probe');
  for (const row of await browser.$$('.results tbody tr')) {
    const cell = await row.$('td');
    if ((await cell.getText()).trim() === ip) await cell.click();
  }
  await waitFor(async () => (await texts(browser, 'aside.detail h2'))[0] === ip, { what: `the detail pane of ${ip}` });
  await click(browser, 'aside.detail button[aria-haspopup="menu"]');
  await clickText(browser, 'aside.detail [role="menu"] button', item);
}

// Below this a text is hard to read (WCAG's floor for large text and controls).
const minContrast = 3;

/** Takes the screenshot `name` and checks that every text of the view is readable. */
async function shoot(browser, name) {
  const { contrast } = await checkedShot(browser, name, { scope: 'main' });
  assert.ok(contrast.count > 3, `${name}: texts found`);
  assert.deepEqual(contrast.worst.filter(({ ratio }) => ratio < minContrast), [], `${name}: texts below a contrast of ${minContrast}`);
}

/**
 * Takes the screenshots `${view}-light-${lang}` and `${view}-dark-${lang}` in
 * both languages, each checked by shoot; leaves the dark theme and English.
 */
async function shootBothThemes(browser, view) {
  await inBothLanguages(browser, async (lang) => {
    for (const theme of ['light', 'dark']) {
      await chooseTheme(browser, theme);
      await appearanceIs(browser, { theme });
      await shoot(browser, `${view}-${theme}-${lang}`);
    }
  });
}

/** Empties a field the way a user does: select all, delete. */
async function emptyField(browser, selector) {
  const element = await click(browser, selector);
  await browser.keys(['Control', 'a']);
  await browser.keys(['Backspace']);
  return element;
}

describe('the topology and the one-shot tool views in the test LAN', () => {
  const app = useApp({
    async ready({ browser }) {
      await openView(browser, '/probe');
      await typeInto(browser, '[data-testid="scan-range"]', range);
      await (await browser.$('[data-testid="scan-preset"]')).selectByAttribute('value', 'custom');
      await typeInto(browser, '[data-testid="scan-ports"]', '22,80');
      await recordEvents(browser, ['probe:done']);
      await click(browser, '[data-testid="scan-start"]');
      await waitFor(async () => (await recordedEvents(browser)).length > 0, { timeoutMs: scanLimitMs, what: 'the end of the scan' });
      await waitFor(async () => (await texts(browser, '.results tbody tr')).length === captions.length, { what: 'the host list' });
    },
  });

  it('opens the topology on the host of the scan view\'s shortcut, drawn around the gateway', async () => {
    const { browser } = app;
    await chooseTheme(browser, 'dark');
    await hostShortcut(browser, web, 'Show in topology');
    const nodes = await waitFor(async () => {
      const shown = await drawnNodes(browser);
      return shown.length === captions.length && shown;
    }, { what: `${captions.length} nodes` });
    assert.deepEqual(nodes.map((n) => n.caption).sort(), [...captions].sort());
    const centre = nodes.find((n) => n.id === gateway);
    assert.deepEqual([centre.x, centre.y, centre.r], [300, 200, 22]);
    for (const n of nodes.filter((other) => other.id !== gateway)) {
      assert.ok(Math.abs(Math.hypot(n.x - 300, n.y - 200) - 140) < 1e-6, `${n.id} on the ring of 140`);
      assert.equal(n.r, 16);
    }
    // The first host is straight above the gateway.
    const first = nodes.find((n) => n.id !== gateway);
    assert.deepEqual([first.x, first.y], [300, 60]);
    assert.equal(await browser.execute(() => document.querySelectorAll('[data-testid="topology-graph"] line').length), captions.length - 1);
    // The shortcut's node is selected: accent fill, and its details beside.
    assert.deepEqual(nodes.filter((n) => n.fill === themeAccent.dark).map((n) => n.id), [web]);
    assert.deepEqual(await texts(browser, '[data-testid="topology-detail-id"], [data-testid="topology-detail-label"]'), [web, 'web.lan.test']);
    assert.deepEqual(await texts(browser, '[data-testid="topology-detail"] .pill'), ['SSH', 'HTTP']);

    // A click selects another node.
    await click(browser, `[data-testid="topology-node"][data-id="${gateway}"] circle`);
    await waitFor(async () => (await texts(browser, '[data-testid="topology-detail-id"]'))[0] === gateway, { what: 'the gateway selected' });
    // The selected node is drawn last, above any neighbour that overlaps it.
    const lastDrawn = () => browser.execute(() => [...document.querySelectorAll('[data-testid="topology-node"]')].at(-1)?.dataset.id);
    await waitFor(async () => (await lastDrawn()) === gateway, { what: 'the selected node drawn last' });
    assert.deepEqual(await texts(browser, '[data-testid="topology-detail-status"]'), ['Online']);

    // Pointing at a node shows its full label and address above the picture.
    await (await browser.$(`[data-testid="topology-node"][data-id="${web}"] circle`)).moveTo();
    await waitFor(async () => (await texts(browser, '[data-testid="topology-node-card"]'))[0] === `web.lan.test · ${web}`,
      { what: 'the card of the pointed node' });
    await saveShot(browser, 'topology-card-en');
    await (await browser.$('[data-testid="topology-detail"]')).moveTo();
    await waitFor(async () => (await texts(browser, '[data-testid="topology-node-card"]')).length === 0, { what: 'the card gone' });
    // So does the keyboard focus; Enter selects and keeps the focus on the node.
    // The focus comes by the Tab key from the node drawn next to it.
    const forward = await browser.execute((id) => {
      const nodes = [...document.querySelectorAll('[data-testid="topology-node"]')];
      const at = nodes.findIndex((g) => g.dataset.id === id);
      nodes[at > 0 ? at - 1 : at + 1].focus();
      return at > 0;
    }, web);
    await browser.keys(forward ? ['Tab'] : ['Shift', 'Tab']);
    await waitFor(async () => (await texts(browser, '[data-testid="topology-node-card"]'))[0] === `web.lan.test · ${web}`,
      { what: 'the card of the focused node' });
    await browser.keys('Enter');
    await waitFor(async () => (await lastDrawn()) === web, { what: 'the node selected by Enter drawn last' });
    assert.equal(await browser.execute(() => document.activeElement?.dataset?.id ?? null), web);
  });

  it('exports the picture as SVG with literal colours and the labels as text', async () => {
    const { browser, home } = app;
    const svg = await exported(home, /^quorvel-topology-\d+\.svg$/, () => click(browser, '[data-testid="topology-export-svg"]'),
      (bytes) => bytes.toString('utf8').trimEnd().endsWith('</svg>'));
    const text = svg.bytes.toString('utf8');
    assert.ok(!text.includes('var('), 'no style variable left');
    assert.match(text, /fill: #1e1e1e/, 'the dark card colour');
    // The window's own XML parser reads it back.
    const parsed = await browser.execute((source) => {
      const doc = new DOMParser().parseFromString(source, 'image/svg+xml');
      const root = doc.documentElement;
      return {
        error: doc.getElementsByTagName('parsererror').length > 0,
        root: root.localName,
        ns: root.namespaceURI,
        size: [root.getAttribute('width'), root.getAttribute('height'), root.getAttribute('viewBox')],
        captions: [...doc.getElementsByTagName('text')].map((node) => node.textContent),
      };
    }, text);
    assert.deepEqual(parsed, {
      error: false,
      root: 'svg',
      ns: 'http://www.w3.org/2000/svg',
      size: ['600', '400', '0 0 600 400'],
      captions: parsed.captions,
    });
    assert.deepEqual([...parsed.captions].sort(), [...captions].sort());
  });

  it('exports a 1200 × 800 PNG on the card colour in each theme, with the picture drawn', async () => {
    const { browser, home } = app;
    for (const theme of ['dark', 'light']) {
      await chooseTheme(browser, theme);
      await appearanceIs(browser, { theme });
      const png = await exported(home, /^quorvel-topology-\d+\.png$/, () => click(browser, '[data-testid="topology-export-png"]'), wholePng);
      assert.deepEqual(await texts(browser, '[data-testid="topology-export-error"]'), [], 'no export failure shown');
      const image = readPng(png.bytes);
      assert.deepEqual([image.width, image.height], [1200, 800]);
      assert.deepEqual(image.pixel(3, 3), themeCard[theme], `${theme}: the card colour in the corner`);
      // The gateway's outline, twice the picture's scale: 22 px right of the centre.
      const outline = image.pixel(600 + 44, 400);
      assert.ok(outline.every((value, i) => Math.abs(value - onlineGreen[i]) < 40), `${theme}: green outline, got ${outline}`);
      let drawn = 0;
      for (let y = 0; y < 800; y += 4) {
        for (let x = 0; x < 1200; x += 4) if (image.pixel(x, y).some((value, i) => value !== themeCard[theme][i])) drawn += 1;
      }
      assert.ok(drawn > 300, `${theme}: ${drawn} sampled pixels drawn`);
      assert.ok(statSync(path.join(downloadDir(home), png.name)).size === png.bytes.length);
      mkdirSync(shotsDir, { recursive: true });
      writeFileSync(path.join(shotsDir, `topology-export-${theme}.png`), png.bytes);
      await shoot(browser, `topology-${theme}-en`);
    }
    await inBothLanguages(browser, async (lang) => {
      if (lang === 'en') return;
      for (const theme of ['dark', 'light']) {
        await chooseTheme(browser, theme);
        await appearanceIs(browser, { theme });
        await shoot(browser, `topology-${theme}-${lang}`);
      }
    });
  });

  it('says why when the window refuses to encode the PNG, and leaves no file', async () => {
    const { browser, home } = app;
    const before = downloads(home, /\.png$/).length;
    // What a tainted canvas does: toBlob throws a SecurityError.
    await browser.execute(() => {
      window.__toBlob = HTMLCanvasElement.prototype.toBlob;
      HTMLCanvasElement.prototype.toBlob = () => {
        throw new DOMException('The operation is insecure.', 'SecurityError');
      };
    });
    try {
      await click(browser, '[data-testid="topology-export-png"]');
      const shown = await waitFor(async () => {
        const banner = await texts(browser, '[data-testid="topology-export-error"]');
        return banner.length > 0 && banner;
      }, { what: 'the export failure' });
      assert.deepEqual(shown, ['Export failed: The operation is insecure.']);
    } finally {
      await browser.execute(() => {
        HTMLCanvasElement.prototype.toBlob = window.__toBlob;
      });
    }
    assert.equal(downloads(home, /\.png$/).length, before);
    // The next export that works clears the message.
    await exported(home, /^quorvel-topology-\d+\.png$/, () => click(browser, '[data-testid="topology-export-png"]'), wholePng);
    assert.deepEqual(await texts(browser, '[data-testid="topology-export-error"]'), []);
  });

  it('opens the reverse lookup of a host as a PTR question', async () => {
    const { browser } = app;
    await hostShortcut(browser, web, 'Reverse DNS');
    assert.equal(await (await browser.$('[data-testid="dns-name"]')).getValue(), '10.0.77.10.in-addr.arpa');
    assert.equal(await (await browser.$('[data-testid="dns-type"]')).getValue(), 'PTR');
    assert.deepEqual(await texts(browser, '[data-testid="dns-ptr-hint"]'),
      ['For PTR use e.g. 1.1.168.192.in-addr.arpa or Reverse DNS from Scan']);
    await shootBothThemes(browser, 'dns');
  });

  it('opens Wake-on-LAN on a host\'s MAC, with the scanned MACs to pick from', async () => {
    const { browser } = app;
    await hostShortcut(browser, web, 'Wake-on-LAN');
    assert.equal(await (await browser.$('[data-testid="wol-mac"]')).getValue(), webMac);
    const rows = await waitFor(async () => {
      const shown = await texts(browser, '[data-testid="wol-hosts"] button');
      return shown.length === hostsWithMac && shown;
    }, { what: `${hostsWithMac} hosts with a MAC` });
    assert.deepEqual(await texts(browser, '.wol h2'), [`From latest scan (${hostsWithMac})`]);
    assert.deepEqual(await texts(browser, '[data-testid="wol-hosts"] button.current'), [rows.find((row) => row.startsWith(webMac))]);
    // A click on another row fills its MAC in.
    await click(browser, '[data-testid="wol-hosts"] li:first-child button');
    assert.equal(await (await browser.$('[data-testid="wol-mac"]')).getValue(), rows[0].split(' ')[0]);
    await emptyField(browser, '[data-testid="wol-mac"]');
    await click(browser, '[data-testid="wol-submit"]');
    assert.deepEqual(await texts(browser, '[data-testid="wol-error"]'), ['Enter a MAC address']);
    await shootBothThemes(browser, 'wol');
  });

  it('refuses an emptied timeout in the HTTP probe form with its own text', async () => {
    const { browser } = app;
    await openView(browser, '/http');
    assert.equal(await (await browser.$('[data-testid="http-timeout"]')).getValue(), '8000');
    await emptyField(browser, '[data-testid="http-timeout"]');
    await click(browser, '[data-testid="http-submit"]');
    assert.deepEqual(await texts(browser, '[data-testid="http-error"]'), ['Timeout (ms): enter a whole number of at least 500']);
    await typeInto(browser, '[data-testid="http-timeout"]', '499');
    await click(browser, '[data-testid="http-submit"]');
    assert.deepEqual(await texts(browser, '[data-testid="http-error"]'), ['Timeout (ms): enter a whole number of at least 500']);
    await shootBothThemes(browser, 'http');
  });

  it('refuses an emptied size cap or timeout in the bandwidth form with its own text', async () => {
    const { browser } = app;
    await openView(browser, '/bandwidth');
    await click(browser, '[data-testid="bandwidth-submit"]');
    assert.deepEqual(await texts(browser, '[data-testid="bandwidth-error"]'), ['Enter a URL']);
    await typeInto(browser, '[data-testid="bandwidth-url"]', `http://${web}/`);
    await emptyField(browser, '[data-testid="bandwidth-cap"]');
    await click(browser, '[data-testid="bandwidth-submit"]');
    assert.deepEqual(await texts(browser, '[data-testid="bandwidth-error"]'), ['Size cap (MB): enter a number from 1 to 64']);
    await typeInto(browser, '[data-testid="bandwidth-cap"]', '8');
    await emptyField(browser, '[data-testid="bandwidth-timeout"]');
    await click(browser, '[data-testid="bandwidth-submit"]');
    assert.deepEqual(await texts(browser, '[data-testid="bandwidth-error"]'), ['Timeout (s): enter a whole number from 3 to 120']);
    await shootBothThemes(browser, 'bandwidth');
  });
});
