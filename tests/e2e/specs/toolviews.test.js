// The traceroute, SNMP and traffic views in the plain window: what they show
// before any task runs, and the forms refusing an emptied number field
// without starting anything. Nothing here sends a packet past loopback:
// no trace, read or poll is started.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { invoke, recordEvents, recordedEvents, sleep, startApp, waitFor } from '../lib/app.js';
import { click, pinSystemAppearance, texts, windowShown } from '../lib/ui.js';

// Long enough for a start command and its first events to come back.
const settleMs = 1500;

const pathname = (browser) => browser.execute(() => location.pathname);
const valueOf = (browser, selector) => browser.execute((css) => document.querySelector(css)?.value ?? null, selector);
const attributeOf = (browser, selector, name) =>
  browser.execute((css, attribute) => document.querySelector(css)?.getAttribute(attribute) ?? null, selector, name);

/** Follows an in-page link, as the shortcuts of the host lists do. */
async function openLink(browser, href) {
  await browser.execute((target) => {
    const link = document.createElement('a');
    link.href = target;
    document.body.appendChild(link);
    link.click();
    link.remove();
  }, href);
  const path = new URL(href, 'http://x').pathname;
  await waitFor(async () => (await pathname(browser)) === path, { what: `${href} to open` });
}

/** Empties a number field the way a user does. */
async function emptyField(browser, selector) {
  const field = await browser.$(selector);
  await field.waitForEnabled();
  await field.clearValue();
  await waitFor(async () => (await attributeOf(browser, selector, 'aria-invalid')) === 'true', { what: `${selector} marked empty` });
}

pinSystemAppearance();

describe('the task tool views', () => {
  let app;
  before(async () => {
    app = await startApp();
    await windowShown(app.browser);
  });
  after(async () => {
    await app?.stop();
  });

  it('traceroute takes its target from the link and refuses an emptied hop count without starting', async () => {
    const { browser } = app;
    await openLink(browser, '/traceroute?target=127.0.0.1');
    assert.equal(await valueOf(browser, '[data-testid="trace-target"]'), '127.0.0.1');
    assert.equal(await valueOf(browser, '[data-testid="trace-max-hops"]'), '30');
    await emptyField(browser, '[data-testid="trace-max-hops"]');
    await recordEvents(browser, ['traceroute:hop', 'traceroute:done']);
    await click(browser, '[data-testid="trace-start"]');
    await sleep(settleMs);
    assert.deepEqual(await recordedEvents(browser), []);
    assert.deepEqual(await texts(browser, '[data-testid="trace-start"]'), ['Start']);
    assert.deepEqual(await texts(browser, '[data-testid="trace-error"]'), []);
    assert.deepEqual(await texts(browser, '[data-testid="trace-empty"]'), ['No results yet']);
    assert.equal(await attributeOf(browser, '[data-testid="trace-export"]', 'disabled'), '');
  });

  it('SNMP holds the community in a password field and nowhere on the page or in its address', async () => {
    const { browser } = app;
    await openLink(browser, '/snmp');
    assert.equal(await attributeOf(browser, '[data-testid="snmp-community"]', 'type'), 'password');
    assert.equal(await valueOf(browser, '[data-testid="snmp-community"]'), 'public');
    const secret = 'e2e-community-5521';
    const field = await browser.$('[data-testid="snmp-community"]');
    await field.clearValue();
    await field.addValue(secret);
    // Leaving the host field asks the program for a stored community; it has none for this host.
    await click(browser, '[data-testid="snmp-host"]');
    await click(browser, '[data-testid="snmp-interval"]');
    await sleep(300);
    assert.equal(await valueOf(browser, '[data-testid="snmp-community"]'), secret);
    const shown = await browser.execute(() => `${document.body.innerText}\n${location.href}`);
    assert.equal(shown.includes(secret), false);
    assert.deepEqual(await texts(browser, '[data-testid="snmp-entries-empty"]'), ['No results yet']);

    await emptyField(browser, '[data-testid="snmp-interval"]');
    await recordEvents(browser, ['snmp:update', 'snmp:error', 'snmp:done']);
    await click(browser, '[data-testid="snmp-poll"]');
    await sleep(settleMs);
    assert.deepEqual(await recordedEvents(browser), []);
    assert.deepEqual(await texts(browser, '[data-testid="snmp-poll"]'), ['Start polling']);
    assert.deepEqual(await texts(browser, '[data-testid="snmp-error"]'), []);
  });

  it('traffic lists the interfaces with all first, shows dashes and two charts before a sample, and refuses an emptied interval', async () => {
    const { browser } = app;
    await openLink(browser, '/traffic');
    const listed = await invoke(browser, 'list_interfaces_cmd');
    assert.equal(listed.ok, true);
    assert.equal(listed.value[0], 'all');
    await waitFor(async () => (await texts(browser, '[data-testid="traffic-iface"] option')).length === listed.value.length,
      { what: 'the interface list' });
    assert.deepEqual(await texts(browser, '[data-testid="traffic-iface"] option'), listed.value);
    assert.equal(await valueOf(browser, '[data-testid="traffic-iface"]'), 'all');
    assert.deepEqual(await texts(browser, '[data-testid="traffic-rx-rate"], [data-testid="traffic-tx-rate"]'), ['—', '—']);
    assert.deepEqual(await texts(browser, '[data-testid="traffic-rx-total"], [data-testid="traffic-tx-total"]'),
      ['Total RX: —', 'Total TX: —']);
    for (const chart of ['traffic-rx-chart', 'traffic-tx-chart']) {
      assert.equal(await browser.execute((id) => document.querySelectorAll(`[data-testid="${id}"] .uplot`).length, chart), 1);
    }

    await emptyField(browser, '[data-testid="traffic-interval"]');
    await recordEvents(browser, ['traffic:update', 'traffic:done']);
    await click(browser, '[data-testid="traffic-start"]');
    await sleep(settleMs);
    assert.deepEqual(await recordedEvents(browser), []);
    assert.equal(await attributeOf(browser, '[data-testid="traffic-stop"]', 'disabled'), '');
    assert.equal(await attributeOf(browser, '[data-testid="traffic-start"]', 'disabled'), null);
  });
});
