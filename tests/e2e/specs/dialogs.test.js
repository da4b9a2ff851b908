// The update dialog and the update settings of a build without an update key
// (the default of these runs): the settings say it takes no updates instead
// of offering checks at start, the dialog's error is in the user's language,
// and Escape closes the dialog.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor } from '../lib/app.js';
import { useApp } from '../lib/suite.js';
import { appearanceIs, chooseLocale, click, openView, pinSystemAppearance, texts } from '../lib/ui.js';

pinSystemAppearance();

const dialog = '[data-testid="update-dialog"]';

describe('a build without an update key', () => {
  const app = useApp();

  it('says in the settings that it takes no updates, and offers no check at start', async () => {
    const { browser } = app;
    await openView(browser, '/settings');
    await waitFor(async () => (await texts(browser, '[data-testid="settings-update-unsupported"]')).length === 1,
      { what: 'the note that this build takes no updates' });
    assert.deepEqual(await texts(browser, '[data-testid="settings-update-unsupported"]'),
      ['This build takes no updates: it carries no update key.']);
    assert.deepEqual(await texts(browser, '[data-testid="settings-autoUpdate"]'), []);
    assert.equal(await browser.execute(() => document.querySelector('[data-testid="settings-autoUpdate"]') === null), true);
  });

  it('shows the check\'s failure in Chinese and closes the dialog on Escape', async () => {
    const { browser } = app;
    await chooseLocale(browser, 'zh-CN');
    await appearanceIs(browser, { lang: 'zh-CN' });
    await click(browser, '[data-testid="settings-update-check"]');
    await waitFor(async () => (await texts(browser, '[data-testid="update-error"]')).length === 1, { what: 'the check\'s error' });
    assert.deepEqual(await texts(browser, '[data-testid="update-error"]'), ['未配置更新：此版本没有更新密钥。']);
    assert.deepEqual(await texts(browser, '#update-title'), ['软件更新']);

    await browser.keys('Escape');
    await waitFor(async () => (await browser.$$(dialog)).length === 0, { what: 'the dialog to close on Escape' });

    // Escape with the dialog closed changes nothing; it opens again as before.
    await browser.keys('Escape');
    await click(browser, '[data-testid="settings-update-check"]');
    await (await browser.$(dialog)).waitForDisplayed({ timeout: 5000 });
    await browser.keys('Escape');
    await waitFor(async () => (await browser.$$(dialog)).length === 0, { what: 'the dialog to close again' });
    await chooseLocale(browser, 'en-US');
  });
});
