// The traceroute, SNMP and traffic views in the plain window: what they show
// before any task runs, and the forms refusing an emptied number field
// without starting anything. Nothing here sends a packet past loopback:
// no trace, read or poll is started.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { invoke, recordEvents, recordedEvents, sleep, waitFor } from '../lib/app.js';
import { useApp } from '../lib/suite.js';
import {
  allowScreenshots, attributeOf, click, followLink, inBothLanguages, openView, pinSystemAppearance, saveShot, texts,
  typeInto, valueOf,
} from '../lib/ui.js';

// Long enough for a start command and its first events to come back.
const settleMs = 1500;

/** Empties a number field the way a user does. */
async function emptyField(browser, selector) {
  const field = await browser.$(selector);
  await field.waitForEnabled();
  await field.clearValue();
  await waitFor(async () => (await attributeOf(browser, selector, 'aria-invalid')) === 'true', { what: `${selector} marked empty` });
}

allowScreenshots();
pinSystemAppearance();

describe('the task tool views', () => {
  const app = useApp();

  it('traceroute takes its target from the link and refuses an emptied hop count without starting', async () => {
    const { browser } = app;
    await followLink(browser, '/traceroute?target=127.0.0.1');
    assert.equal(await valueOf(browser, '[data-testid="trace-target"]'), '127.0.0.1');
    assert.equal(await valueOf(browser, '[data-testid="trace-max-hops"]'), '30');
    // An earlier refusal of the back end is on show ("empty target", sent nowhere).
    await typeInto(browser, '[data-testid="trace-target"]', '   ');
    await click(browser, '[data-testid="trace-start"]');
    await waitFor(async () => (await texts(browser, '[data-testid="trace-error"]'))[0] === 'empty target', { what: 'the earlier error' });
    await typeInto(browser, '[data-testid="trace-target"]', '127.0.0.1');
    await recordEvents(browser, ['traceroute:hop', 'traceroute:done']);
    // A hop count beyond the command's byte used to come back as the decoder's
    // "expected u8"; an emptied one as the input's own bubble beside the old banner.
    for (const text of ['256', '65', '']) {
      if (text === '') await emptyField(browser, '[data-testid="trace-max-hops"]');
      else await typeInto(browser, '[data-testid="trace-max-hops"]', text);
      await click(browser, '[data-testid="trace-start"]');
      await waitFor(async () => (await texts(browser, '[data-testid="trace-error"]'))[0] !== 'empty target', { what: 'the refusal' });
      assert.deepEqual(await texts(browser, '[data-testid="trace-error"]'), ['Max hops: enter a whole number from 1 to 64'], text);
    }
    await sleep(settleMs);
    assert.deepEqual(await recordedEvents(browser), []);
    assert.deepEqual(await texts(browser, '[data-testid="trace-start"]'), ['Start']);
    // An IPv6 target is named as not traced before anything starts.
    assert.deepEqual(await texts(browser, '[data-testid="trace-ipv6-note"]'), []);
    await typeInto(browser, '[data-testid="trace-target"]', 'fd00::1');
    await waitFor(async () => (await texts(browser, '[data-testid="trace-ipv6-note"]')).length === 1, { what: 'the IPv6 note' });
    assert.match((await texts(browser, '[data-testid="trace-ipv6-note"]'))[0], /^IPv6 targets are not traced/);
    // The note stands beside the refusal of the emptied hop count, for a person to look at.
    await inBothLanguages(browser, (lang) => saveShot(browser, `traceroute-ipv6-refusal-light-${lang}`));
    await typeInto(browser, '[data-testid="trace-target"]', '127.0.0.1');
    assert.deepEqual(await texts(browser, '[data-testid="trace-empty"]'), ['No results yet']);
    assert.equal(await attributeOf(browser, '[data-testid="trace-export"]', 'disabled'), '');
  });

  it('SNMP holds the community in a password field and nowhere on the page or in its address', async () => {
    const { browser } = app;
    await openView(browser, '/snmp');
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
    assert.deepEqual(await texts(browser, '[data-testid="snmp-error"]'), ['Interval (s): enter a whole number of at least 5']);
  });

  it('traffic lists the interfaces with all first, shows dashes and two charts before a sample, and refuses an emptied interval', async () => {
    const { browser } = app;
    await openView(browser, '/traffic');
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
    assert.deepEqual(await texts(browser, '[data-testid="traffic-error"]'), ['Interval (s): enter a whole number of at least 1']);
    assert.equal(await attributeOf(browser, '[data-testid="traffic-stop"]', 'disabled'), '');
    assert.equal(await attributeOf(browser, '[data-testid="traffic-start"]', 'disabled'), null);
  });
});
