// The ping view in the real window, without probing: the target list as a
// user edits it, what reaches the back end, and the list after a restart.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { exitStatus, fire, invoke, makeHome, startApp, waitFor } from '../lib/app.js';
import { click, pinSystemAppearance, texts, typeInto, windowShown } from '../lib/ui.js';

pinSystemAppearance();

const rows = (browser) => texts(browser, '[data-testid="ping-target-name"]');
const activeRow = (browser) => texts(browser, '[data-testid="ping-target-row"].active [data-testid="ping-target-name"]');

async function openPingView(browser) {
  await click(browser, 'header.titlebar .tabs .tab:nth-child(2)');
  await waitFor(async () => (await texts(browser, 'main .view-title'))[0] === 'Ping monitor', { what: 'the ping view' });
}

async function add(browser, text) {
  await typeInto(browser, '[data-testid="ping-add-input"]', text);
  await click(browser, '[data-testid="ping-add-button"]');
}

describe('the ping view target list', () => {
  const home = makeHome();
  after(() => rmSync(home, { recursive: true, force: true }));

  it('adds trimmed targets, refuses a repeat, removes one and saves the list each time', async () => {
    const app = await startApp({ home });
    try {
      const { browser } = app;
      await windowShown(browser);
      await openPingView(browser);
      assert.deepEqual(await rows(browser), ['127.0.0.1']);
      assert.deepEqual(await activeRow(browser), ['127.0.0.1']);
      assert.deepEqual(await texts(browser, '[data-testid="ping-target-rtt"]'), ['—']);
      assert.equal(await (await browser.$('[data-testid="ping-export"]')).isEnabled(), false);

      await add(browser, '  10.0.0.1 ');
      await add(browser, '10.0.0.1');
      await add(browser, '<b>gw</b>');
      await waitFor(async () => (await rows(browser)).length === 3, { what: 'three targets' });
      assert.deepEqual(await rows(browser), ['127.0.0.1', '10.0.0.1', '<b>gw</b>']);
      assert.equal(await browser.$('[data-testid="ping-target-list"] b').isExisting(), false);
      assert.equal(await (await browser.$('[data-testid="ping-add-input"]')).getValue(), '');

      await click(browser, '[data-testid="ping-target-row"][data-target="127.0.0.1"] [data-testid="ping-target-remove"]');
      await waitFor(async () => (await rows(browser)).length === 2, { what: 'the removal' });
      assert.deepEqual(await activeRow(browser), ['10.0.0.1']);
      assert.deepEqual(await texts(browser, '[data-testid="ping-detail-target"]'), ['10.0.0.1']);
      await waitFor(async () => {
        const recents = await invoke(browser, 'get_recents');
        return JSON.stringify(recents.value?.pingTargets) === JSON.stringify(['10.0.0.1', '<b>gw</b>']);
      }, { what: 'the list to reach the back end' });

      // By position: WebdriverIO reads a selector holding "<b>" as a tag name.
      await click(browser, '[data-testid="ping-target-row"]:nth-child(2) [data-testid="ping-target-name"]');
      assert.deepEqual(await activeRow(browser), ['<b>gw</b>']);
      assert.deepEqual(await texts(browser, '[data-testid="ping-history-empty"]'), ['No records yet — start Ping to fill this table']);

      // The port field shows only for TCP.
      assert.equal(await browser.$('[data-testid="ping-tcp-port"]').isExisting(), false);
      await (await browser.$('[data-testid="ping-mode"]')).selectByAttribute('value', 'tcp');
      await waitFor(() => browser.$('[data-testid="ping-tcp-port"]').isExisting(), { what: 'the port field' });
      assert.equal(await (await browser.$('[data-testid="ping-tcp-port"]')).getValue(), '443');

      await fire(browser, 'resolve_close', { action: 'quit' });
      assert.equal(await exitStatus(app), 0);
    } finally {
      await app.stop({ keepHome: true });
    }
  });

  it('shows the saved list after a restart', async () => {
    const app = await startApp({ home });
    try {
      const { browser } = app;
      await windowShown(browser);
      await openPingView(browser);
      await waitFor(async () => (await rows(browser)).length === 2, { what: 'the saved list' });
      assert.deepEqual(await rows(browser), ['10.0.0.1', '<b>gw</b>']);
      assert.deepEqual(await activeRow(browser), ['10.0.0.1']);
    } finally {
      await app.stop({ keepHome: true });
    }
  });
});
