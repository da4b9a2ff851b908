// The traceroute view in the test LAN, driven like a user: typing a target
// and a hop limit, pressing Start, watching the hops and their names fill
// in, stopping a trace in the middle of a silent hop, exporting the hops as
// CSV, and a target that does not resolve. Screenshots of the view in both
// themes go to lib/ui.js's shotsDir for a person to look at.
//
// Runs inside the scanner's namespace (tests/net/run.sh). The path is the
// router, core and far2 of tests/net/bed.d/trace.env: core answers expired
// TTLs for far2 (10.80.0.5) and stays silent for far2's second address
// (10.80.0.6); core and far2 have names in the LAN's DNS, the router none.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { downloadDir, downloaded, invoke, recordEvents, recordedUntilDone, waitFor } from '../lib/app.js';
import { useApp } from '../lib/suite.js';
import {
  allowScreenshots,
  click,
  openView,
  pinSystemAppearance,
  texts,
  typeInto,
  shotsInBothThemes,
} from '../lib/ui.js';

const router = '10.77.0.1';
const core = '10.79.0.2';
const far2 = '10.80.0.5';
const far2Silent = '10.80.0.6';
// Nobody holds it: the scanner's own neighbour lookup fails and it reports
// the host unreachable, which ends the trace.
const absent = '10.77.0.99';
const scanner = '10.77.0.2';
const traceLimitMs = 20_000;
// A silent hop costs 3 probes × 2 s; a stop waits for it to end.
const silentHopMs = 6_000;
// After traceroute:done nothing of the trace may follow; this long is watched.
const afterDoneMs = 1000;
const minContrast = 3;
const traceEvents = ['traceroute:hop', 'traceroute:name', 'traceroute:done'];

pinSystemAppearance();
allowScreenshots();

/** The hop table as [hop, address, name, rtt text] rows. */
function hopRows(browser) {
  return browser.execute(() => [...document.querySelectorAll('[data-testid="trace-hop"]')].map((row) =>
    ['trace-hop-number', 'trace-hop-ip', 'trace-hop-name', 'trace-hop-rtt']
      .map((id) => row.querySelector(`[data-testid="${id}"]`).textContent.trim())));
}

async function toTracerouteView(browser) {
  await openView(browser, '/traceroute');
  await (await browser.$('[data-testid="trace-target"]')).waitForExist({ timeout: 5000 });
}

/** Types the target and the hop limit and presses Start. */
async function startTrace(browser, target, maxHops) {
  await recordEvents(browser, traceEvents);
  await typeInto(browser, '[data-testid="trace-target"]', target);
  await typeInto(browser, '[data-testid="trace-max-hops"]', String(maxHops));
  await click(browser, '[data-testid="trace-start"]');
}

/** Waits for the trace's done event; answers every trace event, checked to end with it. */
async function traceEnded(browser, limitMs = traceLimitMs) {
  const events = await recordedUntilDone(browser, 'traceroute:done', { timeoutMs: limitMs, quietMs: afterDoneMs });
  assert.equal(new Set(events.map((e) => e.payload.taskId)).size, 1, 'one task');
  // The view has taken the end: Start is back, Stop is not.
  await (await browser.$('[data-testid="trace-start"]')).waitForEnabled({ timeout: 5000 });
  assert.equal(await (await browser.$('[data-testid="trace-stop"]')).isEnabled(), false);
  return events;
}

// One decimal, or up to three where one would round a LAN answer to zero.
const rttOfThree = /^\d+\.\d{1,3} \/ \d+\.\d{1,3} \/ \d+\.\d{1,3}$/;

describe('the traceroute view in the test LAN', () => {
  const app = useApp();

  it('traces the typed name over three hops and fills in the routers names', async () => {
    const { browser } = app;
    await toTracerouteView(browser);
    await startTrace(browser, 'far2.lan.test', 10);
    const events = await traceEnded(browser);
    assert.deepEqual(events.at(-1).payload, { taskId: events[0].payload.taskId, cancelled: false, message: null });
    const rows = await waitFor(async () => {
      const shown = await hopRows(browser);
      return shown.length === 3 && shown[2][2] !== '—' && shown;
    }, { what: 'three hops with names' });
    assert.deepEqual(rows.map(([hop, ip, name]) => [hop, ip, name]), [
      ['1', router, '—'],
      ['2', core, 'core.lan.test'],
      ['3', far2, 'far2.lan.test'],
    ]);
    for (const row of rows) assert.match(row[3], rttOfThree, `round trips of hop ${row[0]}`);
    assert.deepEqual(await texts(browser, '[data-testid="trace-error"]'), []);
  });

  it('exports the hops as CSV into the download folder', async () => {
    const { browser, home } = app;
    const shown = await hopRows(browser);
    await click(browser, '[data-testid="trace-export"]');
    const folder = downloadDir(home);
    const file = await downloaded(home, /^quorvel-traceroute-\d+\.csv$/, (text) => text.split('\n').length === 4);
    // The window says which file it wrote, and where.
    const notice = await waitFor(async () => (await texts(browser, '[data-testid="export-notice"]'))[0], { what: 'the export notice' });
    assert.equal(notice, `Saved ${file.name} in ${folder}`);
    assert.deepEqual(file.text.split('\n'), [
      'hop,ip,hostname,rtt_ms',
      ...shown.map(([hop, ip, name, rtt]) => [hop, ip, name === '—' ? '' : name, rtt].join(',')),
    ]);
  });

  it('takes the screenshots of the view with its hops, light and dark', async (t) => {
    const { browser } = app;
    const lowContrast = await shotsInBothThemes(browser, t, 'traceroute', minContrast);
    assert.deepEqual(lowContrast, [], `texts below a contrast of ${minContrast}`);
  });

  it('stops a trace during its silent hop: the hop still ends and is sent, no later one, nothing after done', async () => {
    const { browser } = app;
    await startTrace(browser, far2Silent, 10);
    await waitFor(async () => (await hopRows(browser)).length === 1, { what: 'the first hop' });
    const running = await invoke(browser, 'get_running_tasks');
    assert.deepEqual(running.value.filter((task) => task.kind === 'traceroute').map((task) => [task.label, task.detail]),
      [[`Traceroute · ${far2Silent}`, far2Silent]]);
    const stoppedAt = Date.now();
    await click(browser, '[data-testid="trace-stop"]');
    const events = await traceEnded(browser, silentHopMs + traceLimitMs);
    // The silent hop's probes ran to their end before the trace stopped.
    assert.ok(Date.now() - stoppedAt >= silentHopMs / 2, 'the hop was not cut short');
    assert.deepEqual(events.filter((e) => e.event === 'traceroute:hop').map((e) => e.payload.hop),
      [events[0].payload.hop, { hop: 2, ip: null, hostname: null, rttMs: [-1, -1, -1] }]);
    assert.equal(events.at(-1).payload.cancelled, true);
    // The hop that was being probed when Stop came is shown too; nothing
    // after the done event.
    const rows = await hopRows(browser);
    assert.deepEqual(rows.map(([hop, ip, name, rtt]) => [hop, ip, name, rtt]).slice(1), [['2', '*', '—', '* / * / *']]);
    assert.deepEqual(rows.map(([hop, ip]) => [hop, ip]), [['1', router], ['2', '*']]);
    const after = await invoke(browser, 'get_running_tasks');
    assert.deepEqual(after.value.filter((task) => task.kind === 'traceroute'), []);
  });

  it('ends a trace at the host-unreachable report and marks that hop !H', async (t) => {
    const { browser } = app;
    await startTrace(browser, absent, 10);
    const events = await traceEnded(browser);
    const hops = events.filter((e) => e.event === 'traceroute:hop').map((e) => e.payload.hop);
    assert.deepEqual(hops.map((hop) => [hop.hop, hop.ip, hop.unreachable]), [[1, scanner, 'host']]);
    assert.deepEqual(events.at(-1).payload, { taskId: events[0].payload.taskId, cancelled: false, message: null });
    const rows = await waitFor(async () => {
      const shown = await hopRows(browser);
      return shown.length === 1 && shown;
    }, { what: 'the one hop' });
    assert.deepEqual(rows[0].slice(0, 2), ['1', scanner]);
    assert.match(rows[0][3], / !H$/);
    const mark = await browser.$('[data-testid="trace-hop-unreachable"]');
    assert.equal(await mark.getAttribute('title'), 'Host unreachable: the trace ends here');
    assert.deepEqual(await texts(browser, '[data-testid="trace-error"]'), []);
    const lowContrast = await shotsInBothThemes(browser, t, 'traceroute-unreachable', minContrast);
    assert.deepEqual(lowContrast, [], `texts below a contrast of ${minContrast}`);
  });

  it('shows the resolvers text for a target that does not resolve, with no hops', async () => {
    const { browser } = app;
    await startTrace(browser, 'nowhere.lan.test', 5);
    const events = await traceEnded(browser);
    assert.deepEqual(events.map((e) => e.event), ['traceroute:done']);
    const banner = await waitFor(async () => (await texts(browser, '[data-testid="trace-error"]'))[0], { what: 'the error banner' });
    assert.match(banner, /^resolve failed: /);
    assert.equal(banner, events[0].payload.message);
    assert.deepEqual(await hopRows(browser), []);
  });
});
