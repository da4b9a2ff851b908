// The settings view and the close prompt in the real window: every setting
// edited through the view and saved survives a restart, a value typed on its
// way reaches nothing before Save, and "Don't ask again" with Quit is stored
// before the program ends. Screenshots of the view and the dialog in both
// themes go to the shots folder.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { appDirs, exitStatus, invoke, makeHome, sleep, startApp, waitFor } from '../lib/app.js';
import {
  allowScreenshots,
  appearanceIs,
  click,
  pinSystemAppearance,
  saveShot,
  textContrast,
  texts,
  windowShown,
} from '../lib/ui.js';

// A text at least this readable against its background (as the other views are held to).
const minContrast = 3;
// Long enough for an input event to have reached any store and any save.
const settleMs = 500;

allowScreenshots();
pinSystemAppearance();

const field = (key) => `[data-testid="settings-${key}"]`;
const valueOf = (browser, selector) => browser.execute((css) => document.querySelector(css)?.value ?? null, selector);
const checkedOf = (browser, selector) => browser.execute((css) => document.querySelector(css)?.checked ?? null, selector);

async function openSettings(browser) {
  await click(browser, '[data-testid="settings-button"]');
  await waitFor(async () => (await texts(browser, field('save-network'))).length === 1, { what: 'the settings view' });
}

/** Replaces a field's text by typing, one key at a time, as a user does. */
async function typeInto(browser, selector, text) {
  const element = await browser.$(selector);
  await element.waitForEnabled();
  await element.clearValue();
  await element.addValue(text);
}

async function savedConfig(browser) {
  const answer = await invoke(browser, 'get_config');
  assert.equal(answer.ok, true, answer.text);
  return answer.value;
}

async function configIs(browser, expected) {
  return waitFor(async () => {
    const value = await savedConfig(browser);
    return Object.entries(expected).every(([key, v]) => value[key] === v) && value;
  }, { what: `the saved configuration ${JSON.stringify(expected)}` });
}

async function readableShot(browser, name, scope) {
  const { file } = await saveShot(browser, name);
  const contrast = await textContrast(browser, scope);
  assert.ok(contrast.count > 0, `no text found in ${scope}`);
  assert.ok(contrast.min >= minContrast, `${name}: ${JSON.stringify(contrast.worst)}`);
  return file;
}

// What the view is given, and what each field shows after Save and a restart.
const typed = {
  defaultCidr: ['10.9.8.0/24', '10.9.8.0/24'],
  scanConcurrency: ['500', '128'],
  pingIntervalSecs: ['2', '2'],
  pingChartDurationMins: ['30', '30'],
  pingTcpPort: ['8443', '8443'],
  pingAlertLossPercent: ['12.5', '12.5'],
  pingAlertSpikeWindow: ['5', '5'],
};
const checkboxes = ['autoUpdate', 'pingAlertEnabled', 'pingAlertSound', 'pingAlertNotify'];

describe('every setting, edited in the settings view', () => {
  const home = makeHome();
  after(() => rmSync(home, { recursive: true, force: true }));

  it('is saved, normalised, and only by Save', async () => {
    const app = await startApp({ home });
    try {
      const { browser } = app;
      await windowShown(browser);
      await openSettings(browser);
      await appearanceIs(browser, { theme: 'light', lang: 'en-US' });
      await readableShot(browser, 'settings-light', '[data-testid="settings-view"]');

      const before = await savedConfig(browser);
      for (const [key, [text]] of Object.entries(typed)) await typeInto(browser, field(key), text);
      await (await browser.$(field('pingMode'))).selectByAttribute('value', 'tcp');
      for (const key of checkboxes.slice(1)) await click(browser, field(key));
      await sleep(settleMs);
      // Nothing typed has reached the file, nor the configuration the page runs on.
      assert.deepEqual(await savedConfig(browser), before);

      await click(browser, field('save-alerts'));
      await configIs(browser, {
        defaultCidr: '10.9.8.0/24',
        scanConcurrency: 128,
        pingIntervalSecs: 2,
        pingChartDurationMins: 30,
        pingTcpPort: 8443,
        pingAlertLossPercent: 12.5,
        pingAlertSpikeWindow: 5,
        pingMode: 'tcp',
        pingAlertEnabled: false,
        pingAlertSound: false,
        pingAlertNotify: false,
      });
      // The field shows what was stored, not what was typed.
      await waitFor(async () => (await valueOf(browser, field('scanConcurrency'))) === '128', { what: 'the clamped concurrency' });

      // The choices of the upper sections are saved at once.
      await click(browser, field('autoUpdate'));
      await (await browser.$(field('closeBehavior'))).selectByAttribute('value', 'tray');
      await click(browser, field('theme-dark'));
      await click(browser, field('locale-zh-CN'));
      await appearanceIs(browser, { theme: 'dark', lang: 'zh-CN' });
      await configIs(browser, {
        autoUpdate: false,
        closeBehavior: 'tray',
        themeMode: 'user',
        theme: 'dark',
        localeMode: 'user',
        locale: 'zh-CN',
        // ...and keep what Save stored.
        scanConcurrency: 128,
      });
      await readableShot(browser, 'settings-dark-zh', '[data-testid="settings-view"]');
    } finally {
      await app.stop({ keepHome: true });
    }
  });

  it('shows every saved setting again after a restart', async () => {
    const app = await startApp({ home });
    try {
      const { browser } = app;
      await windowShown(browser);
      await appearanceIs(browser, { theme: 'dark', lang: 'zh-CN' });
      await openSettings(browser);
      for (const [key, [, shown]] of Object.entries(typed)) {
        assert.equal(await valueOf(browser, field(key)), shown, key);
      }
      assert.equal(await valueOf(browser, field('pingMode')), 'tcp');
      assert.equal(await valueOf(browser, field('closeBehavior')), 'tray');
      for (const key of checkboxes) assert.equal(await checkedOf(browser, field(key)), false, key);
      assert.deepEqual(await texts(browser, `${field('theme-dark')}[aria-checked="true"]`), ['深色']);
      assert.deepEqual(await texts(browser, `${field('locale-zh-CN')}[aria-checked="true"]`), ['简体中文']);
      const file = JSON.parse(readFileSync(path.join(appDirs(home).config, 'config.json'), 'utf8'));
      assert.equal(file.scanConcurrency, 128);
      assert.equal(file.pingChartDurationMins, 30);
    } finally {
      await app.stop({ keepHome: true });
    }
  });
});

describe('the close prompt', () => {
  let app;
  before(async () => {
    app = await startApp();
    await windowShown(app.browser);
  });
  after(async () => {
    await app?.stop();
  });

  async function prompt(browser) {
    assert.deepEqual(await invoke(browser, 'plugin:window|close'), { ok: true, value: null });
    await waitFor(async () => (await texts(browser, '[data-testid="close-dialog"]')).length === 1, { what: 'the close prompt' });
  }

  it('Cancel closes the dialog and keeps the program', async () => {
    const { browser } = app;
    await appearanceIs(browser, { theme: 'light' });
    await prompt(browser);
    assert.deepEqual(await texts(browser, '[data-testid="close-dialog"] h2'), ['Close Quorvel']);
    assert.deepEqual(await texts(browser, '[data-testid="close-dialog"] button'), ['Cancel', 'Minimize to tray', 'Quit']);
    await readableShot(browser, 'close-prompt-light', '[data-testid="close-dialog"]');
    await click(browser, '[data-testid="close-cancel"]');
    await waitFor(async () => (await texts(browser, '[data-testid="close-dialog"]')).length === 0, { what: 'the dialog to close' });
    assert.equal(app.status(), null);
    assert.equal((await savedConfig(browser)).closeBehavior, 'ask');
  });

  it('"Don\'t ask again" with Quit stores "quit" and ends the program', async () => {
    const { browser } = app;
    await click(browser, '[data-testid="theme-menu"]');
    await click(browser, '[data-testid="theme-dark"]');
    await appearanceIs(browser, { theme: 'dark' });
    await prompt(browser);
    // A prompt always starts with the checkbox cleared.
    assert.equal(await checkedOf(browser, '[data-testid="close-remember"]'), false);
    await click(browser, '[data-testid="close-remember"]');
    await readableShot(browser, 'close-prompt-dark', '[data-testid="close-dialog"]');
    // The program ends on the answer; the driver may lose the page on the click.
    await click(browser, '[data-testid="close-quit"]').catch(() => {});
    assert.equal(await exitStatus(app), 0);
    const file = JSON.parse(readFileSync(path.join(appDirs(app.home).config, 'config.json'), 'utf8'));
    assert.equal(file.closeBehavior, 'quit');
  });
});
