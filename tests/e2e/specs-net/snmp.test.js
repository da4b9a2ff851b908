// The SNMP view in the test LAN, driven like a user: opening it from the
// title bar's menu, typing the agent and its community, reading it once,
// a wrong community, the community offered again for a known host, and a
// poll that follows the agent while it is stopped and started again, then
// stopped from the view. Screenshots of the view in both themes go to
// lib/ui.js's shotsDir for a person to look at.
//
// Runs inside the scanner's namespace (tests/net/run.sh). The agent is
// snmpd on host "snmp" of tests/net/bed.d/snmp.env; its control script
// lives in the bed's state directory.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { invoke, recordEvents, recordedPayloads, recordedUntilDone, waitFor } from '../lib/app.js';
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
  saveShot,
  texts,
  themeBackground,
  typeInto,
  valueOf,
  worstContrasts,
} from '../lib/ui.js';

// The plan of tests/net/bed.d/snmp.env.
const agent = '10.77.0.161';
const community = 'qv-secret';
const sysName = 'qv-agent';
const sysDescr = 'quorvel test agent';
const oids = ['1.3.6.1.2.1.1.5.0', '1.3.6.1.2.1.1.1.0', '1.3.6.1.2.1.1.3.0'];

const receiveTimeoutMs = 5000;   // the program's wait for one answer
const slackMs = 1500;            // a cycle's own time and the page's reaction
const pollIntervalSecs = 5;      // the smallest the program takes
const cycleLimitMs = pollIntervalSecs * 1000 + receiveTimeoutMs + slackMs * 2;
const afterDoneMs = 1500;        // events after snmp:done would show here
const minContrast = 3;
const snmpEvents = ['snmp:update', 'snmp:error', 'snmp:done'];

pinSystemAppearance();
allowScreenshots();

/** Stops or starts the bed's agent ("stop" / "start"). */
function agentControl(action) {
  const state = path.join(process.env.TMPDIR || '/tmp', `quorvel-net-${process.env.QV_NET_ID}`);
  execFileSync(path.join(state, 'snmp-agent'), [action], { encoding: 'utf8', timeout: 15_000 });
}

// The banner of a silent agent: what it can mean, in the user's words, and the code beside it.
const receiveErrorBanner = 'No answer from the agent: the community may be wrong, no SNMP agent may run at this address, ' +
  'or it is down (ReceiveError)';

/** The entries table as [oid, value] rows. */
function entryRows(browser) {
  return browser.execute(() => [...document.querySelectorAll('[data-testid="snmp-entry"]')].map((row) =>
    [row.querySelector('[data-testid="snmp-entry-oid"]').textContent.trim(),
      row.querySelector('[data-testid="snmp-entry-value"]').textContent.trim()]));
}

/** The device table as {host, sysName, status, online} rows. */
function deviceRows(browser) {
  return browser.execute(() => [...document.querySelectorAll('[data-testid="snmp-device"]')].map((row) => ({
    host: row.querySelector('[data-testid="snmp-device-host"]').textContent.trim(),
    sysName: row.querySelector('[data-testid="snmp-device-sysname"]').textContent.trim(),
    status: row.querySelector('[data-testid="snmp-device-status"]').textContent.trim(),
    online: row.dataset.online,
  })));
}

/** Types into the community field, which is a password field. */
async function typeCommunity(browser, text) {
  const field = await typeInto(browser, '[data-testid="snmp-community"]', text);
  assert.equal(await field.getAttribute('type'), 'password');
}

/** Nothing the page shows, nor its address, holds the community. */
async function communityNotShown(browser) {
  const shown = await browser.execute(() => `${document.body.innerText}\n${location.href}`);
  assert.equal(shown.includes(community), false, 'the community is not on the page');
}

describe('the SNMP view in the test LAN', () => {
  // The agent runs again whatever a failed test left behind.
  const app = useApp({ tearDown: () => agentControl('start') });

  it('reads the agent typed into the form and lists it as an online device', async () => {
    const { browser } = app;
    await openView(browser, '/snmp');
    await typeInto(browser, '[data-testid="snmp-host"]', agent);
    await typeCommunity(browser, community);
    await click(browser, '[data-testid="snmp-query"]');
    const rows = await waitFor(async () => {
      const shown = await entryRows(browser);
      return shown.length === 3 && shown;
    }, { timeoutMs: receiveTimeoutMs + slackMs, what: 'three entries' });
    assert.deepEqual(rows.map(([oid]) => oid), oids);
    assert.equal(rows[0][1], sysName);
    assert.equal(rows[1][1], sysDescr);
    assert.match(rows[2][1], /^\d+$/, 'the uptime in hundredths of a second');
    assert.deepEqual(await texts(browser, '[data-testid="snmp-error"]'), []);
    const devices = await waitFor(async () => {
      const shown = await deviceRows(browser);
      return shown.length === 1 && shown;
    }, { what: 'the device row' });
    assert.deepEqual(devices, [{ host: agent, sysName, status: 'Online', online: 'true' }]);
    await communityNotShown(browser);
  });

  it('shows the error of a wrong community and keeps the device as it was', async () => {
    const { browser } = app;
    await typeCommunity(browser, 'not-the-community');
    const started = Date.now();
    await click(browser, '[data-testid="snmp-query"]');
    // snmpd drops a request with an unknown community: the read times out.
    const error = await waitFor(async () => (await texts(browser, '[data-testid="snmp-error"]'))[0],
      { timeoutMs: receiveTimeoutMs + slackMs * 2, what: 'the error banner' });
    assert.equal(error, receiveErrorBanner);
    assert.equal(await browser.execute(() => document.querySelector('[data-testid="snmp-error"]').dataset.code), 'ReceiveError');
    assert.ok(Date.now() - started >= receiveTimeoutMs - slackMs, 'after the receive timeout');
    assert.deepEqual(await entryRows(browser), []);
    assert.deepEqual(await deviceRows(browser), [{ host: agent, sysName, status: 'Online', online: 'true' }]);
    // The community stored is still the one that worked.
    const stored = await invoke(browser, 'get_snmp_community', { host: agent });
    assert.deepEqual(stored, { ok: true, value: community });
  });

  it('offers the remembered community again when the host field is left', async () => {
    const { browser } = app;
    const field = await browser.$('[data-testid="snmp-community"]');
    await field.clearValue();
    assert.equal(await valueOf(browser, '[data-testid="snmp-community"]'), '');
    await typeInto(browser, '[data-testid="snmp-host"]', agent);
    await click(browser, '[data-testid="snmp-interval"]');  // the host field loses the focus
    await waitFor(async () => (await valueOf(browser, '[data-testid="snmp-community"]')) === community,
      { what: 'the stored community in the field' });
    await communityNotShown(browser);
  });

  it('polls, follows the agent down and up again, and stops from the view', async () => {
    const { browser } = app;
    await typeInto(browser, '[data-testid="snmp-interval"]', String(pollIntervalSecs));
    await recordEvents(browser, snmpEvents);
    await click(browser, '[data-testid="snmp-poll"]');
    await (await browser.$('[data-testid="snmp-stop"]')).waitForDisplayed({ timeout: 5000 });
    const recorded = (name, count) => waitFor(async () => (await recordedPayloads(browser, name)).length >= count,
      { timeoutMs: cycleLimitMs, what: `${count} ${name}` });

    await recorded('snmp:update', 1);
    await waitFor(async () => (await entryRows(browser)).length === 3, { what: 'the first cycle shown' });
    assert.equal((await deviceRows(browser))[0].online, 'true');

    agentControl('stop');
    const errors = (await recordedPayloads(browser, 'snmp:error')).length;
    await recorded('snmp:error', errors + 1);
    await waitFor(async () => (await texts(browser, '[data-testid="snmp-error"]'))[0] === receiveErrorBanner,
      { what: 'the poll error shown' });
    const offline = await waitFor(async () => {
      const [row] = await deviceRows(browser);
      return row?.online === 'false' && row;
    }, { what: 'the device offline' });
    assert.deepEqual(offline, { host: agent, sysName, status: 'Offline', online: 'false' }, 'the name is kept');
    await saveShot(browser, 'snmp-polling-offline-light-en');

    agentControl('start');
    const updates = (await recordedPayloads(browser, 'snmp:update')).length;
    await recorded('snmp:update', updates + 1);
    await waitFor(async () => (await deviceRows(browser))[0]?.online === 'true', { what: 'the device online again' });
    // The cycle that answered clears the banner of the ones that did not.
    await waitFor(async () => (await texts(browser, '[data-testid="snmp-error"]')).length === 0,
      { what: 'the error banner gone once the agent answers again' });
    assert.equal((await entryRows(browser)).length, 3);

    await click(browser, '[data-testid="snmp-stop"]');
    await (await browser.$('[data-testid="snmp-poll"]')).waitForDisplayed({ timeout: 5000 });
    const events = await recordedUntilDone(browser, 'snmp:done', { timeoutMs: cycleLimitMs, quietMs: afterDoneMs });
    assert.equal(events.at(-1).payload.cancelled, true);
    const ids = new Set(events.map((e) => e.payload.taskId));
    assert.equal(ids.size, 1, 'one task');
    for (const e of events) assert.equal(JSON.stringify(e.payload).includes(community), false, `${e.event} without the community`);
    const running = await invoke(browser, 'get_running_tasks');
    assert.deepEqual(running.value.filter((task) => task.kind === 'snmp'), []);
    await communityNotShown(browser);
  });

  it('takes the screenshots of the view, light and dark, in both languages', async (t) => {
    const { browser } = app;
    await click(browser, '[data-testid="snmp-query"]');
    await waitFor(async () => (await entryRows(browser)).length === 3, { timeoutMs: receiveTimeoutMs + slackMs, what: 'entries' });
    const lowContrast = [];
    await inBothLanguages(browser, async (lang) => {
      for (const theme of ['light', 'dark']) {
        await chooseTheme(browser, theme);
        await appearanceIs(browser, { theme, background: `rgb(${themeBackground[theme].join(', ')})` });
        const name = `snmp-${theme}-${lang}`;
        const { contrast } = await checkedShot(browser, name);
        t.diagnostic(`lowest text contrast of ${name}: ${worstContrasts(contrast)}`);
        const low = contrast.worst.filter(({ ratio }) => ratio < minContrast);
        if (low.length > 0) lowContrast.push({ name, low });
      }
    });
    await chooseTheme(browser, 'light');
    assert.deepEqual(lowContrast, [], `texts below a contrast of ${minContrast}`);
  });
});
