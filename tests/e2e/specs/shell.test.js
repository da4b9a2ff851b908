// The real program in its real window: start-up, the bridge, the lock-down of
// the web view, and a clean exit.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { exitStatus, fire, invoke, sleep } from '../lib/app.js';
import { useApp } from '../lib/suite.js';
import { windowVisible } from '../lib/ui.js';

describe('the desktop shell', () => {
  // The window is waited for by the first test itself.
  const app = useApp({ shown: false });

  it('shows the window once the page has painted', async () => {
    assert.equal(await windowVisible(app.browser), true);
    assert.equal(await app.browser.getTitle(), 'Quorvel');
    const rect = await app.browser.getWindowRect();
    assert.deepEqual([rect.width, rect.height], [1200, 720]);
  });

  it('round-trips commands through the bridge', async () => {
    assert.deepEqual(await invoke(app.browser, 'stop_task', { kind: 'probe' }), { ok: true, value: null });
    assert.deepEqual(await invoke(app.browser, 'stop_task', { kind: 'Probe' }), {
      ok: false,
      text: 'unknown task kind: Probe',
    });
    assert.deepEqual(await invoke(app.browser, 'stop_task', {}), {
      ok: false,
      text: 'invalid args `kind` for command `stop_task`: command stop_task missing required key kind',
    });
    assert.deepEqual(await invoke(app.browser, 'plugin:app|version'), { ok: true, value: '0.3.0' });
  });

  it('answers an unknown name with its text', async () => {
    assert.deepEqual(await invoke(app.browser, 'nope'), { ok: false, text: 'Command nope not found' });
    assert.deepEqual(await invoke(app.browser, 'stop_task '), { ok: false, text: 'Command stop_task  not found' });
  });

  it('answers a call whose argument holds a lone surrogate, as for U+FFFD', async () => {
    // The call settles (a hang would end in the test's timeout).
    const answer = await invoke(app.browser, 'get_config', { kind: '\ud800' });
    assert.equal(answer.ok, true, String(answer.text));
    // The command takes the text with U+FFFD in the surrogate's place, so
    // both give the same answer.
    const stop = await invoke(app.browser, 'stop_task', { kind: 'probe\udc00' });
    assert.deepEqual(stop, { ok: false, text: 'unknown task kind: probe\ufffd' });
    assert.deepEqual(await invoke(app.browser, 'stop_task', { kind: 'probe' }), { ok: true, value: null });
  });

  it('shows the command\'s own text for a scan range typed with a lone surrogate', async () => {
    // Loopback: even a range that parsed would send nothing off this machine.
    const typed = '127.0.0.1\ud800';
    const expected = await invoke(app.browser, 'probe_start', {
      args: {
        range: '127.0.0.1\ufffd', scanPorts: false, portPreset: 'common', timeoutMs: 200,
        concurrency: 1, discoveryMethod: 'icmp', allowPublic: false,
      },
    });
    assert.equal(expected.ok, false, 'the range must be refused');
    await (await app.browser.$('.overview .ops button')).click();  // "New scan"
    const field = await app.browser.$('[data-testid="scan-range"]');
    await field.waitForDisplayed({ timeout: 5000 });
    await app.browser.execute((text) => {
      const input = document.querySelector('[data-testid="scan-range"]');
      input.value = text;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    }, typed);
    await (await app.browser.$('[data-testid="scan-start"]')).click();
    const banner = await app.browser.$('.banner-error');
    await banner.waitForDisplayed({ timeout: 3000, timeoutMsg: 'no error banner for the range' });
    assert.equal(await banner.getText(), expected.text);
    // And the program keeps serving.
    assert.deepEqual(await invoke(app.browser, 'plugin:app|version'), { ok: true, value: '0.3.0' });
  });

  it('refuses navigation to another origin and new windows', async () => {
    const before = await app.browser.getUrl();
    const opened = await app.browser.execute(() => {
      const handle = window.open('http://127.0.0.1:9/', '_blank');
      window.location.href = 'http://127.0.0.1:9/';
      return handle === null;
    });
    assert.equal(opened, true, 'window.open must give no window');
    await sleep(500);
    assert.equal(await app.browser.getUrl(), before);
    assert.match(before, /^quorvel:\/\/app\//);
    assert.equal((await app.browser.getWindowHandles()).length, 1);
  });

  it('exits cleanly when the window is closed and the setting says quit', async () => {
    const config = await invoke(app.browser, 'get_config');
    assert.equal(config.ok, true);
    await invoke(app.browser, 'save_config', { config: { ...config.value, closeBehavior: 'quit' } });
    await fire(app.browser, 'plugin:window|close');
    assert.equal(await exitStatus(app), 0);
  });
});
