// The front end in the real window, driven through clicks: the title bar,
// the navigation, the dashboard of a fresh start, and the theme and language
// chosen in the title bar surviving a restart from the first frame on.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { invoke, waitFor } from '../lib/app.js';
import { useApp, useHome, withApp } from '../lib/suite.js';
import {
  appearance,
  appearanceIs,
  chooseLocale,
  chooseTheme,
  click,
  firstFrameAppearance,
  openView,
  pathname,
  pinSystemAppearance,
  texts,
} from '../lib/ui.js';

// The page's background in each theme (app.html and app.css agree on them).
const darkBackground = 'rgb(18, 18, 18)';
const lightBackground = 'rgb(240, 242, 245)';

const navigation = [
  ['/', 'Overview', null],
  ['/probe', 'Scan', null],
  ['/ping', 'Ping', 'Ping monitor'],
  ['/topology', 'Topology', 'Topology'],
  ['/traffic', 'Traffic', 'Traffic monitor'],
  ['/traceroute', 'Traceroute', 'Traceroute'],
  ['/dns', 'DNS', 'DNS query'],
  ['/http', 'HTTP Probe', 'HTTP Probe'],
  ['/bandwidth', 'Bandwidth', 'Bandwidth'],
  ['/wol', 'Wake-on-LAN', 'Wake-on-LAN'],
  ['/snmp', 'SNMP', 'SNMP'],
  ['/settings', 'Settings', 'Settings'],
];

pinSystemAppearance();

describe('the title bar, the navigation and the dashboard', () => {
  const app = useApp();

  it('renders the title bar with its tabs and menus', async () => {
    const { browser } = app;
    assert.deepEqual(await texts(browser, 'header.titlebar .product'), ['Quorvel v0.3.0']);
    assert.deepEqual(await texts(browser, 'header.titlebar .tabs .tab'), ['Scan', 'Ping', 'Topology', 'Traffic', 'More']);
    await click(browser, 'header.titlebar .tabs .menu-anchor > button');
    assert.deepEqual(await texts(browser, 'header.titlebar .tabs [role="menuitem"]'),
      ['Traceroute', 'DNS', 'HTTP Probe', 'Bandwidth', 'Wake-on-LAN', 'SNMP', 'Settings']);
    await click(browser, 'header.titlebar .tabs .menu-anchor > button');
    assert.deepEqual(await texts(browser, 'header.titlebar .tabs [role="menuitem"]'), [], 'the menu closes again');
    // A fresh start follows the system in both.
    assert.deepEqual(await texts(browser, '[data-testid="locale-menu"]'), ['Follow system']);
    await click(browser, '[data-testid="theme-menu"]');
    assert.deepEqual(await texts(browser, '[role="menuitemradio"][aria-checked="true"]'), ['Follow system']);
    await click(browser, '[data-testid="theme-menu"]');
  });

  it('renders the dashboard of a fresh start', async () => {
    const { browser } = app;
    assert.equal(await pathname(browser), '/');
    assert.deepEqual(await texts(browser, '.overview .cards .stat .label'),
      ['Online hosts', 'Active pings', 'Traffic rate', 'SNMP devices']);
    assert.deepEqual(await texts(browser, '.overview .cards .stat .value'), ['0', '0', '—', '0']);
    assert.deepEqual(await texts(browser, '.overview .hosts h2'), ['Quick start (0)']);
    assert.deepEqual(await texts(browser, '.overview .hosts .empty button'), ['Go to scan']);
    assert.deepEqual(await texts(browser, '.overview .ops button'),
      ['New scan', 'Add Ping', 'DNS', 'Traceroute', 'Open topology']);
  });

  // Before any other view is opened: the start loads the shell and the
  // Overview, while the chart library waits until a view with a chart is
  // first shown. The page's module loads are read from the module links in
  // its head: the start's own, and those that the loader adds for each view.
  it('leaves the chart library out of the start', async () => {
    const { browser } = app;
    const modules = () => browser.executeAsync((done) => {
      const paths = [...document.querySelectorAll('link[rel="modulepreload"]')].map((link) => new URL(link.href).pathname);
      Promise.all(paths.map((path) => fetch(path).then((answer) => answer.text())))
        .then((bodies) => done(paths.map((path, i) => ({ path, chart: bodies[i].includes('uplot') }))));
    });
    const atStart = await modules();
    assert.ok(atStart.some(({ path }) => /\/nodes\/0\./.test(path)), 'the root layout is among the links');
    assert.deepEqual(atStart.filter(({ chart }) => chart), []);

    // The same look finds the chart library once the ping view is shown.
    await openView(browser, '/ping');
    await waitFor(async () => (await modules()).some(({ chart }) => chart), { what: 'the chart library' });
  });

  it('lists the twelve views in the side navigation, and each entry opens its view', async () => {
    const { browser } = app;
    await click(browser, 'button[aria-label="sidebar"]');
    assert.deepEqual(await texts(browser, '.sidenav .entry'), navigation.map(([, label]) => label));
    // Backwards, so that every click changes the view.
    for (const [path, label, title] of [...navigation].reverse()) {
      await openView(browser, path, { via: 'sidebar' });
      assert.deepEqual(await texts(browser, '.sidenav .entry.current'), [label]);
      if (title !== null) assert.deepEqual(await texts(browser, 'main .view-title'), [title]);
    }
    // The two views of this issue show their own content.
    assert.equal((await texts(browser, '.overview .cards .stat')).length, 4);
    await openView(browser, '/probe', { via: 'sidebar' });
    await waitFor(async () => (await texts(browser, '[data-testid="scan-start"]')).length === 1, { what: 'the scan form' });
    assert.deepEqual(await texts(browser, 'header.titlebar .tabs .tab.current'), ['Scan']);
    await click(browser, '.sidenav .collapse');
  });
});

describe('appearance and language across restarts', () => {
  const home = useHome();

  async function savedAppearance(browser, expected) {
    return waitFor(async () => {
      const { value } = await invoke(browser, 'get_config');
      return Object.entries(expected).every(([key, v]) => value[key] === v) && value;
    }, { what: `the saved configuration ${JSON.stringify(expected)}` });
  }

  it('switches to dark and Chinese in the title bar at once', async () => {
    await withApp({ home }, async ({ browser }) => {
      // Under Xvfb the system's scheme is light and its language English.
      await appearanceIs(browser, { theme: 'light', lang: 'en-US', background: lightBackground });
      await chooseTheme(browser, 'dark');
      await appearanceIs(browser, { theme: 'dark', background: darkBackground });
      await chooseLocale(browser, 'zh-CN');
      await appearanceIs(browser, { lang: 'zh-CN' });
      assert.deepEqual(await texts(browser, 'header.titlebar .tabs .tab'), ['扫描', 'Ping', '拓扑', '流量', '更多']);
      assert.deepEqual(await texts(browser, '.overview .cards .stat .label'),
        ['在线主机', 'Ping 监测数', '流量速率', 'SNMP 设备']);
      assert.deepEqual(await texts(browser, '[data-testid="locale-menu"]'), ['简体中文']);
      await savedAppearance(browser, { themeMode: 'user', theme: 'dark', localeMode: 'user', locale: 'zh-CN' });
    });
  });

  it('starts again in dark and Chinese, already in the first frame', async () => {
    await withApp({ home }, async ({ browser }) => {
      assert.deepEqual(await firstFrameAppearance(browser),
        { theme: 'dark', lang: 'zh-CN', background: darkBackground, scripts: 1 });
      assert.deepEqual(await appearance(browser),
        { theme: 'dark', lang: 'zh-CN', background: darkBackground, text: 'rgb(232, 232, 232)' });
      assert.deepEqual(await texts(browser, 'header.titlebar .tabs .tab'), ['扫描', 'Ping', '拓扑', '流量', '更多']);
      assert.deepEqual(await texts(browser, '.overview .hosts h2'), ['快速开始 (0)']);
      await click(browser, '[data-testid="theme-menu"]');
      assert.deepEqual(await texts(browser, '[role="menuitemradio"][aria-checked="true"]'), ['深色']);
      await click(browser, '[data-testid="theme-menu"]');

      // And back: light and English, chosen the same way.
      await chooseTheme(browser, 'light');
      await chooseLocale(browser, 'en-US');
      await appearanceIs(browser, { theme: 'light', lang: 'en-US', background: lightBackground });
      await savedAppearance(browser, { themeMode: 'user', theme: 'light', localeMode: 'user', locale: 'en-US' });
    });
  });

  it('starts again in light and English', async () => {
    await withApp({ home }, async ({ browser }) => {
      assert.deepEqual(await firstFrameAppearance(browser),
        { theme: 'light', lang: 'en-US', background: lightBackground, scripts: 1 });
      assert.equal((await appearance(browser)).theme, 'light');
      assert.deepEqual(await texts(browser, '[data-testid="locale-menu"]'), ['English']);
      assert.deepEqual(await texts(browser, 'header.titlebar .tabs .tab'), ['Scan', 'Ping', 'Topology', 'Traffic', 'More']);
    });
  });
});
