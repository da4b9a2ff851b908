// The traffic view in the test LAN, driven like a user: choosing the
// scanner's eth0 and an interval, pressing Start, watching the figures while
// a known volume of UDP leaves the scanner, stopping, and "all" over the
// physical interfaces. Screenshots of the view in both themes go to
// lib/ui.js's shotsDir for a person to look at.
//
// Runs inside the scanner's namespace (tests/net/run.sh), whose interfaces
// are lo and eth0 (a veth of the bed that the aggregate counts, its name
// being no virtual one). The datagrams go to web's discard port, which
// nobody serves: they leave eth0 all the same.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import dgram from 'node:dgram';
import { invoke, recordEvents, recordedPayloads, recordedUntilDone, waitFor } from '../lib/app.js';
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

const web = '10.77.0.10';
const discardPort = 9;
const datagrams = 300;
const payloadBytes = 1000;
// What each datagram adds to eth0's transmit counter: payload, UDP, IPv4
// and Ethernet headers.
const frameBytes = payloadBytes + 8 + 20 + 14;
// Other frames the scanner sends meanwhile (neighbour probes, the page's
// own traffic stays on lo).
const chatterBytes = 20_000;
const sampleLimitMs = 8_000;
const afterDoneMs = 1500;  // longer than one interval
const minContrast = 3;
const trafficEvents = ['traffic:update', 'traffic:done'];

pinSystemAppearance();
allowScreenshots();

async function sendVolume() {
  const socket = dgram.createSocket('udp4');
  const payload = Buffer.alloc(payloadBytes, 0x71);
  for (let i = 0; i < datagrams; ++i) {
    await new Promise((resolve, reject) => socket.send(payload, discardPort, web, (error) => (error ? reject(error) : resolve())));
  }
  socket.close();
}

const updates = (browser) => recordedPayloads(browser, 'traffic:update');

async function stopAndEnd(browser) {
  await click(browser, '[data-testid="traffic-stop"]');
  const events = await recordedUntilDone(browser, 'traffic:done', { timeoutMs: sampleLimitMs, quietMs: afterDoneMs });
  assert.equal(events.at(-1).payload.cancelled, true);
  await (await browser.$('[data-testid="traffic-start"]')).waitForEnabled({ timeout: 5000 });
  return events;
}

describe('the traffic view in the test LAN', () => {
  const app = useApp();

  it('offers "all" and the scanners interfaces', async () => {
    const { browser } = app;
    await openView(browser, '/traffic');
    const options = await waitFor(async () => {
      const shown = await texts(browser, '[data-testid="traffic-iface"] option');
      return shown.length > 1 && shown;
    }, { what: 'the interface list' });
    assert.deepEqual(options, ['all', 'eth0', 'lo']);
  });

  it('shows the volume sent over eth0 in its transmit figures, and stops', async () => {
    const { browser } = app;
    await (await browser.$('[data-testid="traffic-iface"]')).selectByAttribute('value', 'eth0');
    await typeInto(browser, '[data-testid="traffic-interval"]', '1');
    await recordEvents(browser, trafficEvents);
    await click(browser, '[data-testid="traffic-start"]');
    await waitFor(async () => (await updates(browser)).length >= 1, { timeoutMs: sampleLimitMs, what: 'the first sample' });
    const running = await invoke(browser, 'get_running_tasks');
    assert.deepEqual(running.value.filter((task) => task.kind === 'traffic').map((task) => [task.label, task.detail]),
      [['Traffic · eth0', 'eth0']]);

    await sendVolume();
    // The sample the volume fell into and one past it.
    const before = (await updates(browser)).length;
    const samples = await waitFor(async () => {
      const shown = await updates(browser);
      return shown.length >= before + 2 && shown;
    }, { timeoutMs: sampleLimitMs, what: 'two more samples' });
    const sent = samples.slice(1).reduce((sum, sample) => sum + sample.txBytesPerSec, 0);
    assert.ok(sent >= datagrams * frameBytes, `sent ${sent}`);
    assert.ok(sent <= datagrams * frameBytes + chatterBytes, `sent ${sent}`);
    for (const sample of samples) assert.equal(sample.interface, 'eth0');
    // The figures show the latest sample, as the view formats it.
    const last = (await updates(browser)).at(-1);
    await waitFor(async () => {
      const [total] = await texts(browser, '[data-testid="traffic-tx-total"]');
      return total.endsWith(`${(last.txTotal / 1024 ** (last.txTotal < 1024 ** 2 ? 1 : 2)).toFixed(1)} ${last.txTotal < 1024 ** 2 ? 'KB' : 'MB'}`);
    }, { what: 'the transmit total of the last sample' });

    const events = await stopAndEnd(browser);
    const lastSample = events.filter((e) => e.event === 'traffic:update').at(-1).payload;
    // The dashboard keeps the last rate after the stop.
    const dashboard = await invoke(browser, 'get_dashboard');
    assert.equal(dashboard.value.trafficRxPerSec, lastSample.rxBytesPerSec + lastSample.txBytesPerSec);
    const after = await invoke(browser, 'get_running_tasks');
    assert.deepEqual(after.value.filter((task) => task.kind === 'traffic'), []);
  });

  it('sums the physical interfaces under "all" (eth0 here), and takes the screenshots', async (t) => {
    const { browser } = app;
    await (await browser.$('[data-testid="traffic-iface"]')).selectByAttribute('value', 'all');
    await recordEvents(browser, trafficEvents);
    await click(browser, '[data-testid="traffic-start"]');
    await sendVolume();
    await waitFor(async () => (await updates(browser)).length >= 3, { timeoutMs: sampleLimitMs, what: 'three samples' });
    for (const sample of await updates(browser)) assert.equal(sample.interface, 'all');
    const lowContrast = await shotsInBothThemes(browser, t, 'traffic', minContrast);
    await stopAndEnd(browser);
    assert.deepEqual(lowContrast, [], `texts below a contrast of ${minContrast}`);
  });
});
