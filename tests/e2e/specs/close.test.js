// Closing the window and the tray icon, in the real program: the close
// behaviours, the one outstanding prompt and its answer, and the tray menu as
// a desktop's tray host sees it on the session bus (run.sh gives the program
// its own bus, so what is found there is ours).
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { exitStatus, fire, invoke, recordEvents, recordedEvents, waitFor } from '../lib/app.js';
import { useApp } from '../lib/suite.js';
import { windowVisible } from '../lib/ui.js';

const itemPath = '/org/ayatana/NotificationItem/quorvel';
const menuPath = `${itemPath}/Menu`;
const busCallTimeoutMs = 5000;

function busCall(args) {
  return execFileSync('gdbus', ['call', '--session', ...args], {
    encoding: 'utf8',
    timeout: busCallTimeoutMs,
    stdio: ['ignore', 'pipe', 'pipe'],  // a name without our object is expected; its error is not news
  });
}

// The bus name that serves this run's tray icon: the one whose icon file lies
// in the run's own cache directory.
function findTray(home) {
  const names = busCall(['--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
    '--method', 'org.freedesktop.DBus.ListNames']).match(/':[0-9.]+'/g) ?? [];
  for (const quoted of names) {
    const name = quoted.slice(1, -1);
    try {
      const icon = busCall(['--dest', name, '--object-path', itemPath, '--method', 'org.freedesktop.DBus.Properties.Get',
        'org.kde.StatusNotifierItem', 'IconName']);
      if (icon.includes(home)) return name;
    } catch {
      // not a tray icon, or not ours
    }
  }
  return null;
}

/** The tray's menu as [{ id, label }], in order, and its icon's properties. */
function trayMenu(name) {
  const layout = busCall(['--dest', name, '--object-path', menuPath, '--method', 'com.canonical.dbusmenu.GetLayout',
    '--', '0', '-1', '[]']);
  return [...layout.matchAll(/\((\d+), \{[^}]*'label': <'([^']*)'>/g)].map((m) => ({ id: Number(m[1]), label: m[2] }));
}

function clickTrayItem(name, label) {
  const item = trayMenu(name).find((entry) => entry.label === label);
  assert.ok(item, `no tray item ${label}`);
  busCall(['--dest', name, '--object-path', menuPath, '--method', 'com.canonical.dbusmenu.Event',
    '--', String(item.id), 'clicked', '<0>', '0']);
}

async function saveCloseBehavior(browser, behavior) {
  const current = await invoke(browser, 'get_config');
  assert.equal(current.ok, true, current.text);
  const saved = await invoke(browser, 'save_config', { config: { ...current.value, closeBehavior: behavior } });
  assert.deepEqual(saved, { ok: true, value: null });
}

// Counts the prompts this page receives from now on.
async function countPrompts(browser) {
  await browser.executeAsync((done) => {
    window.__prompts = [];
    window.__quorvel.listen('app:close-prompt', ({ payload }) => window.__prompts.push(payload)).then(() => done());
  });
}

async function prompts(browser) {
  // One more round trip first: the close requests asked for so far have been
  // handled, and their events handed to the page, before its answer.
  await invoke(browser, 'plugin:app|version');
  return browser.execute(() => window.__prompts);
}

// Asks to close the window the way its close button does.
async function requestClose(browser) {
  assert.deepEqual(await invoke(browser, 'plugin:window|close'), { ok: true, value: null });
}

describe('closing with closeBehavior "ask"', () => {
  let tray;
  const app = useApp({
    async ready({ browser, home }) {
      await saveCloseBehavior(browser, 'ask');
      tray = await waitFor(() => findTray(home), { what: 'the tray icon on the session bus' });
    },
  });

  it('shows the tray icon with its two items', () => {
    const properties = busCall(['--dest', tray, '--object-path', itemPath,
      '--method', 'org.freedesktop.DBus.Properties.GetAll', 'org.kde.StatusNotifierItem']);
    assert.match(properties, /'Title': <'Quorvel'>/);
    assert.match(properties, /'Status': <'Active'>/);
    const icon = properties.match(/'IconName': <'([^']*\/tray\/quorvel-tray\.png)'>/);
    assert.ok(icon, properties);
    // The window icon's 32 x 32 RGBA pixels as a PNG: signature, then IHDR
    // with width, height, bit depth 8 and colour type 6 (RGBA).
    const png = readFileSync(icon[1]);
    assert.equal(png.subarray(0, 8).toString('hex'), '89504e470d0a1a0a');
    assert.equal(png.subarray(12, 16).toString('latin1'), 'IHDR');
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]], [32, 32, 8, 6]);
    assert.deepEqual(trayMenu(tray).map((item) => item.label), ['Show Quorvel', 'Quit']);
  });

  it('prompts once for two close requests and keeps the window', async () => {
    await countPrompts(app.browser);
    await requestClose(app.browser);
    await requestClose(app.browser);
    assert.deepEqual(await prompts(app.browser), [null]);
    assert.deepEqual(await invoke(app.browser, 'plugin:window|is_visible'), { ok: true, value: true });
    assert.equal(app.status(), null);
  });

  it('prompts again once the page that was asked has been reloaded', async () => {
    // The old page can no longer answer; without the reset every later close
    // would do nothing.
    await app.browser.refresh();
    await waitFor(() => app.browser.execute(() => typeof window.__quorvel === 'object'), { what: 'the bridge' });
    await countPrompts(app.browser);
    await requestClose(app.browser);
    assert.deepEqual(await prompts(app.browser), [null]);
  });

  // This run's session bus has no StatusNotifier watcher, as a desktop
  // without a tray host: a hidden window could never come back there.
  it('on "tray" without a tray host minimises instead of hiding, says so once, and prompts again', async () => {
    await recordEvents(app.browser, ['app:tray-missing']);
    assert.deepEqual(await invoke(app.browser, 'resolve_close', { action: 'tray' }), { ok: true, value: null });
    assert.deepEqual(await invoke(app.browser, 'plugin:window|is_visible'), { ok: true, value: true });
    const notice = await app.browser.$('[data-testid="tray-missing"]');
    await notice.waitForDisplayed({ timeout: 5000 });
    assert.match(await notice.getText(), /No system tray is running/);
    await (await app.browser.$('[data-testid="tray-missing-ok"]')).click();
    await notice.waitForDisplayed({ reverse: true, timeout: 5000 });

    await requestClose(app.browser);
    assert.deepEqual(await prompts(app.browser), [null, null]);
    assert.deepEqual(await invoke(app.browser, 'resolve_close', { action: 'tray' }), { ok: true, value: null });
    assert.deepEqual(await invoke(app.browser, 'plugin:window|is_visible'), { ok: true, value: true });
    assert.equal((await recordedEvents(app.browser)).length, 1, 'the notice comes once a run');
    assert.equal(await notice.isDisplayed(), false);
  });

  it('brings a hidden window back from the tray menu and by a middle click', async () => {
    // Hidden as "tray" does where a tray host runs.
    assert.deepEqual(await invoke(app.browser, 'plugin:window|hide'), { ok: true, value: null });
    await windowVisible(app.browser, false);
    clickTrayItem(tray, 'Show Quorvel');
    await windowVisible(app.browser, true);

    assert.deepEqual(await invoke(app.browser, 'plugin:window|hide'), { ok: true, value: null });
    await windowVisible(app.browser, false);
    busCall(['--dest', tray, '--object-path', itemPath, '--method', 'org.kde.StatusNotifierItem.SecondaryActivate',
      '--', '0', '0']);
    await windowVisible(app.browser, true);
  });

  it('ends with status 0 on "quit"', async () => {
    await requestClose(app.browser);
    // The program may end before the page hears back; the exit status counts.
    await fire(app.browser, 'resolve_close', { action: 'quit' });
    assert.equal(await exitStatus(app), 0);
  });
});

describe('closing with closeBehavior "tray"', () => {
  const app = useApp({ ready: ({ browser }) => saveCloseBehavior(browser, 'tray') });

  it('minimises the window (no tray host here) without a prompt, and the tray item "Quit" ends with status 0', async () => {
    await countPrompts(app.browser);
    await requestClose(app.browser);
    assert.deepEqual(await prompts(app.browser), []);
    assert.deepEqual(await invoke(app.browser, 'plugin:window|is_visible'), { ok: true, value: true });
    await (await app.browser.$('[data-testid="tray-missing"]')).waitForDisplayed({ timeout: 5000 });
    assert.equal(app.status(), null);

    const tray = await waitFor(() => findTray(app.home), { what: 'the tray icon on the session bus' });
    clickTrayItem(tray, 'Quit');
    assert.equal(await exitStatus(app), 0);
  });
});

describe('closing with closeBehavior "quit"', () => {
  const app = useApp({ ready: ({ browser }) => saveCloseBehavior(browser, 'quit') });

  it('ends with status 0', async () => {
    await fire(app.browser, 'plugin:window|close');
    assert.equal(await exitStatus(app), 0);
  });
});
