// The ping view in the test LAN, driven like a user: adding two of the bed's
// hosts on the view, starting the monitor, reading the live rows and the
// chart, one host going silent (an nft rule in its namespace) so that its
// loss turns red and an alert is logged, both CSV exports into the download
// folder, screenshots in both themes, and the target list after a restart.
//
// Runs inside the scanner's namespace (tests/net/run.sh). The rule that
// silences the printer lives in a table of its own, removed after the tests
// whatever happened, since the other specs need the printer to answer.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { downloaded, invoke, waitFor } from '../lib/app.js';
import { useApp } from '../lib/suite.js';
import {
  allowScreenshots,
  appearanceIs,
  checkedShot,
  chooseTheme,
  inBothLanguages,
  click,
  openView,
  pinSystemAppearance,
  texts,
  themeBackground,
  typeInto,
} from '../lib/ui.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const testbed = path.join(here, '..', '..', 'net', 'testbed.sh');

const web = '10.77.0.10';      // QV_WEB_IP: answers ICMP
const printer = '10.77.0.11';  // QV_PRINTER_IP: answers ICMP until silenced
const silenceTable = 'quorvel_ping_e2e';
// Ten samples before the first loss alert, the silent ones 2 s apart.
const alertLimitMs = 40_000;
const liveLimitMs = 10_000;
const summaryHeader = 'target,rtt_ms,count,lost,loss_percent,min_ms,avg_ms,max_ms,status';
const logHeader = 'time,seq,rtt_ms,status,mode,fallback,flag,window_loss_percent,tcp_port';

pinSystemAppearance();
allowScreenshots();

function inHost(host, ...command) {
  return execFileSync('bash', [testbed, 'exec', host, ...command], { encoding: 'utf8', timeout: 5000 });
}

/** The printer drops every echo request from now on. */
function silencePrinter() {
  inHost('printer', 'nft', 'add', 'table', 'inet', silenceTable);
  inHost('printer', 'nft', 'add', 'chain', 'inet', silenceTable, 'input',
    '{ type filter hook input priority 0; policy accept; }');
  inHost('printer', 'nft', 'add', 'rule', 'inet', silenceTable, 'input', 'icmp', 'type', 'echo-request', 'drop');
}

function unsilencePrinter() {
  try {
    inHost('printer', 'nft', 'delete', 'table', 'inet', silenceTable);
  } catch {
    // not silenced
  }
}

/** The target list as [name, rtt text, loss text, loss is red]. */
function targetRows(browser) {
  return browser.execute(() => [...document.querySelectorAll('[data-testid="ping-target-row"]')].map((row) => {
    const loss = row.querySelector('[data-testid="ping-target-loss"]');
    return [
      row.querySelector('[data-testid="ping-target-name"]').textContent.trim(),
      row.querySelector('[data-testid="ping-target-rtt"]').textContent.trim(),
      loss.textContent.trim(),
      loss.classList.contains('bad'),
    ];
  }));
}

async function toPingView(browser) {
  await openView(browser, '/ping');
  await (await browser.$('[data-testid="ping-view"]')).waitForExist({ timeout: liveLimitMs });
}

async function addTarget(browser, target) {
  await typeInto(browser, '[data-testid="ping-add-input"]', target);
  await click(browser, '[data-testid="ping-add-button"]');
}

async function logLines(browser) {
  return texts(browser, 'section.logpanel li span');
}

describe('the ping view in the test LAN', () => {
  const app = useApp({ setUp: unsilencePrinter, tearDown: unsilencePrinter });

  it('monitors two hosts added on the view; a host going silent turns red and raises an alert', async () => {
    const { browser } = app;
    await toPingView(browser);
    // A fresh list holds the loopback address; the user takes it out.
    assert.deepEqual((await targetRows(browser)).map(([name]) => name), ['127.0.0.1']);
    await click(browser, '[data-testid="ping-target-row"][data-target="127.0.0.1"] [data-testid="ping-target-remove"]');
    await waitFor(async () => (await targetRows(browser)).length === 0, { what: 'the empty list' });
    await addTarget(browser, web);
    await addTarget(browser, ` ${printer} `);  // trimmed like the back end trims
    assert.deepEqual((await targetRows(browser)).map(([name]) => name), [web, printer]);
    assert.equal(await (await browser.$('[data-testid="ping-add-input"]')).getValue(), '');

    await click(browser, '[data-testid="ping-start"]');
    // Live rows: a round trip in ms and no loss for both.
    const live = await waitFor(async () => {
      const rows = await targetRows(browser);
      return rows.length === 2 && rows.every(([, rtt, loss]) => /^\d+\.\d{1,3} ms$/.test(rtt) && /Loss 0% \(0\)$/.test(loss)) && rows;
    }, { timeoutMs: liveLimitMs, what: 'both targets answering' });
    for (const [name, , , red] of live) assert.equal(red, false, `${name} is not red while answering`);
    assert.equal(await (await browser.$('[data-testid="ping-stop"]')).isEnabled(), true);
    assert.equal(await (await browser.$('[data-testid="ping-start"]')).isEnabled(), false);
    // The chart of the active target draws its points.
    await (await browser.$('[data-testid="ping-chart"] canvas')).waitForExist({ timeout: liveLimitMs });
    assert.deepEqual(await texts(browser, '[data-testid="ping-detail-target"]'), [web]);
    await waitFor(async () => Number((await texts(browser, '[data-testid="ping-stat-count"]'))[0]) >= 3,
      { what: 'three samples of the active target' });

    silencePrinter();
    const rows = await waitFor(async () => {
      const shown = await targetRows(browser);
      return shown.find(([name]) => name === printer)?.[3] && shown;
    }, { timeoutMs: liveLimitMs, what: 'the printer\'s loss in red' });
    assert.equal(rows.find(([name]) => name === web)[3], false, 'web stays without loss');

    await click(browser, 'header.titlebar button[title="Logs"]');
    const alert = await waitFor(async () => (await logLines(browser)).find((line) => line.startsWith('Ping alert — ')),
      { timeoutMs: alertLimitMs, what: 'a ping alert in the log' });
    assert.match(alert, new RegExp(`^Ping alert — ${printer.replaceAll('.', '\\.')}: Loss \\d+\\.\\d%`));
    assert.ok(!(await logLines(browser)).some((line) => line.startsWith(`Ping alert — ${web}:`)), 'no alert for web');
    await click(browser, 'section.logpanel button.close');
  });

  it('takes the screenshots of the ping view, light and dark, in both languages', async () => {
    const { browser } = app;
    await inBothLanguages(browser, async (lang) => {
      for (const theme of ['light', 'dark']) {
        await chooseTheme(browser, theme);
        await appearanceIs(browser, { theme, background: `rgb(${themeBackground[theme].join(', ')})` });
        await checkedShot(browser, `ping-${theme}-${lang}`);
      }
    });
    await chooseTheme(browser, 'light');
  });

  it('exports the summary and the active target\'s log into the download folder', async () => {
    const { browser, home } = app;
    await click(browser, '[data-testid="ping-export"]');
    const summary = await downloaded(home, /^quorvel-ping-\d+\.csv$/, (text) => text.trim().split('\n').length === 3);
    const [header, ...lines] = summary.text.trim().split('\n').map((line) => line.replace(/\r$/, ''));
    assert.equal(header, summaryHeader);
    assert.deepEqual(lines.map((line) => line.split(',')[0]), [web, printer]);
    assert.notEqual(lines[1].split(',')[3], '0', 'the printer has lost samples');
    // Round trips to the microsecond, never a double's binary noise.
    const roundTrip = /^(\d+\.\d{3})?$/;
    for (const line of lines) {
      const cells = line.split(',');
      for (const column of [1, 5, 7]) assert.match(cells[column], roundTrip, `${summaryHeader.split(',')[column]} of ${cells[0]}`);
    }

    // The printer's log: pick its row, then export its history.
    await click(browser, `[data-testid="ping-target-row"][data-target="${printer}"] button.pick`);
    await waitFor(async () => (await texts(browser, '[data-testid="ping-detail-target"]'))[0] === printer,
      { what: 'the printer as the active target' });
    await click(browser, '[data-testid="ping-export-history"]');
    const log = await downloaded(home, /^quorvel-ping-log-10\.77\.0\.11-\d+\.csv$/, (text) => text.includes('\n'));
    const logLinesRead = log.text.trim().split('\n').map((line) => line.replace(/\r$/, ''));
    assert.equal(logLinesRead[0], logHeader);
    assert.ok(logLinesRead.length > 3, 'the log holds the samples');
    assert.ok(logLinesRead.slice(1).some((line) => line.split(',')[3] === 'timeout'), 'the silent samples are there');
    for (const line of logLinesRead.slice(1)) assert.match(line.split(',')[2], /^(\d+\.\d{3})?$/, `the round trip of ${line}`);
  });

  it('keeps the target list across a restart', async () => {
    await click(app.browser, '[data-testid="ping-stop"]');
    await waitFor(async () => (await invoke(app.browser, 'get_running_tasks')).value?.length === 0,
      { what: 'the monitor to stop' });
    await app.restart();
    await toPingView(app.browser);
    const rows = await waitFor(async () => {
      const shown = await targetRows(app.browser);
      return shown.length === 2 && shown;
    }, { what: 'the saved targets' });
    assert.deepEqual(rows.map(([name]) => name), [web, printer]);
    assert.equal(await (await app.browser.$('[data-testid="ping-start"]')).isEnabled(), true);
  });
});
