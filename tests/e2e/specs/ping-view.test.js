// The ping view in the real window: the target list as a user edits it,
// what reaches the back end, the list after a restart, and a monitor that
// outlives a reload of the page. Only loopback targets are ever probed.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { exitStatus, fire, invoke, waitFor } from '../lib/app.js';
import { useHome, withApp } from '../lib/suite.js';
import { click, clickText, openView, pinSystemAppearance, texts, typeInto, windowShown } from '../lib/ui.js';

pinSystemAppearance();

const rows = (browser) => texts(browser, '[data-testid="ping-target-name"]');
const activeRow = (browser) => texts(browser, '[data-testid="ping-target-row"].active [data-testid="ping-target-name"]');

async function openPingView(browser) {
  await openView(browser, '/ping');
  await waitFor(async () => (await texts(browser, 'main .view-title'))[0] === 'Ping monitor', { what: 'the ping view' });
}

async function add(browser, text) {
  await typeInto(browser, '[data-testid="ping-add-input"]', text);
  await click(browser, '[data-testid="ping-add-button"]');
}

describe('the ping view target list', () => {
  const home = useHome();

  it('adds trimmed targets, refuses a repeat, removes one and saves the list each time', async () => {
    await withApp({ home }, async (app) => {
      const { browser } = app;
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
    });
  });

  it('shows the saved list after a restart', async () => {
    await withApp({ home }, async ({ browser }) => {
      await openPingView(browser);
      await waitFor(async () => (await rows(browser)).length === 2, { what: 'the saved list' });
      assert.deepEqual(await rows(browser), ['10.0.0.1', '<b>gw</b>']);
      assert.deepEqual(await activeRow(browser), ['10.0.0.1']);
    });
  });
});

/** Runs `body(browser)` on the program started with `targets` as the saved list, showing the ping view. */
function withPingView(home, targets, body) {
  return withApp({ home }, async ({ browser }) => {
    const saved = await invoke(browser, 'set_ping_targets', { targets });
    assert.equal(saved.ok, true, saved.text);
    await openPingView(browser);
    await waitFor(async () => (await rows(browser)).length === targets.length, { what: `${targets.length} targets` });
    await body(browser);
  });
}

const loopbackTargets = (count, prefix = '127.0.1.') => Array.from({ length: count }, (_, i) => `${prefix}${i + 1}`);
const removeButton = (target) => `[data-testid="ping-target-row"][data-target="${target}"] [data-testid="ping-target-remove"]`;

describe('the ping view with a full list', () => {
  const home = useHome();

  it('removes a row of a scrolled 128-target list by a click at the centre of its "×"', async () => {
    await withPingView(home, loopbackTargets(128), async (browser) => {
      const list = await browser.execute(() => {
        const element = document.querySelector('[data-testid="ping-target-list"]');
        return { scrolls: element.scrollHeight > element.clientHeight };
      });
      assert.equal(list.scrolls, true, 'the list must scroll for this test to mean anything');
      for (const target of ['127.0.1.64', '127.0.1.128']) {
        // WebDriver's click goes to the centre of the element, scrolled into view.
        const button = await browser.$(removeButton(target));
        await button.scrollIntoView({ block: 'center' });
        await button.click();
        await waitFor(async () => !(await rows(browser)).includes(target), { what: `${target} removed` });
      }
      assert.equal((await rows(browser)).length, 126);
    });
  });

  it('says why a 129th target is not added, and keeps what was typed', async () => {
    await withPingView(home, loopbackTargets(128), async (browser) => {
      assert.equal(await (await browser.$('[data-testid="ping-add-button"]')).isEnabled(), false);
      await typeInto(browser, '[data-testid="ping-add-input"]', '127.0.2.1');
      await browser.keys(['Enter']);
      const notice = await waitFor(async () => (await texts(browser, '[data-testid="ping-add-refused"]'))[0], { what: 'the refusal' });
      assert.equal(notice, '127.0.2.1 was not added: the list holds at most 128 targets. Remove one first.');
      assert.equal(await (await browser.$('[data-testid="ping-add-input"]')).getValue(), '127.0.2.1');
      assert.equal((await rows(browser)).length, 128);
      await click(browser, removeButton('127.0.1.1'));
      await waitFor(async () => (await texts(browser, '[data-testid="ping-add-refused"]')).length === 0, { what: 'the refusal to go' });
      await (await browser.$('[data-testid="ping-add-input"]')).click();
      await browser.keys(['Enter']);
      await waitFor(async () => (await rows(browser)).includes('127.0.2.1'), { what: 'the typed target added' });
    });
  });
});

describe('the add field with recent targets', () => {
  it('adds each entry on its own Enter, suggestions open or not', async () => {
    await withApp({}, async ({ browser }) => {
      const noted = await invoke(browser, 'note_ping_targets', { targets: ['127.99.0.100', '127.99.0.101'] });
      assert.equal(noted.ok, true, noted.text);
      await openPingView(browser);
      await waitFor(async () => (await browser.$$('#ping-recent-targets option')).length === 2, { what: 'the suggestions' });
      const field = await browser.$('[data-testid="ping-add-input"]');
      await field.click();
      // Real key presses, one entry after the other: each text matches a
      // suggestion, so the list is open when Enter comes.
      await field.addValue('127.99.0.100');
      await browser.keys(['Enter']);
      await field.addValue('127.99.0.101');
      await browser.keys(['Enter']);
      await waitFor(async () => (await rows(browser)).length === 3, { what: 'two more targets' });
      assert.deepEqual(await rows(browser), ['127.0.0.1', '127.99.0.100', '127.99.0.101']);
      assert.equal(await field.getValue(), '');
    });
  });
});

describe('a running monitor across a reload of the page', () => {
  it('is followed by the reloaded view and shows stopped after a stop from the task list', async () => {
    await withPingView(undefined, ['127.0.0.1'], async (browser) => {
      const count = async () => Number((await texts(browser, '[data-testid="ping-stat-count"]'))[0] ?? 0);
      const running = () => browser.execute(() => document.querySelector('[data-testid="ping-view"]')?.getAttribute('data-running'));
      await click(browser, '[data-testid="ping-start"]');
      await waitFor(async () => (await count()) >= 1, { what: 'a first sample' });

      await browser.refresh();
      await windowShown(browser);
      await openPingView(browser);
      await waitFor(async () => (await running()) === 'true', { what: 'the reloaded view to show the monitor running' });
      // Samples of the running monitor fill the reloaded view.
      await waitFor(async () => (await count()) >= 2, { what: 'samples after the reload', timeoutMs: 15_000 });
      assert.equal(await (await browser.$('[data-testid="ping-stop"]')).isEnabled(), true);

      await click(browser, `header.titlebar button[title="Tasks"]`);
      await clickText(browser, 'aside.drawer li button.secondary', 'Stop');
      await waitFor(async () => (await running()) === 'false', { what: 'the view to show the monitor stopped' });
      const tasks = await invoke(browser, 'get_running_tasks');
      assert.deepEqual(tasks.value.filter((task) => task.kind === 'ping'), []);
      assert.equal(await (await browser.$('[data-testid="ping-start"]')).isEnabled(), true);
    });
  });
});
