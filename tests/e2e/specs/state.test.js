// The program's files across starts: the store key, the configuration and
// the session, through the real window and the real files.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { appDirs, exitStatus, fire, invoke, waitFor } from '../lib/app.js';
import { sessionWithHosts } from '../lib/session.js';
import { useHome, withApp } from '../lib/suite.js';
import { windowVisible } from '../lib/ui.js';

// How quick these are is measured by tests/e2e/measure_window.mjs (make bench).
const storedHosts = 1024;
const portsPerHost = 20;
// A LAN that answers every port: a third of a million open ports.
const manyPortsPerHost = 300;

describe('files across starts', () => {
  const home = useHome();
  const dirs = appDirs(home);
  // These runs call the bridge at once: the window is not waited for.
  const run = (body) => withApp({ home, shown: false }, body);

  it('creates the store key on first start and round-trips the configuration', async () => {
    await run(async (app) => {
      const keyFile = path.join(dirs.data, 'secret.key');
      await waitFor(() => existsSync(keyFile), { what: 'secret.key' });
      const info = statSync(keyFile);
      assert.equal(info.size, 32);
      assert.equal(info.mode & 0o777, 0o600);

      const defaults = await invoke(app.browser, 'get_config');
      assert.equal(defaults.ok, true);
      assert.equal(defaults.value.locale, 'zh-CN');
      assert.equal(existsSync(path.join(dirs.config, 'config.json')), false, 'reading must not create the file');
      const changed = { ...defaults.value, theme: 'light', pingTcpPort: 8443, closeBehavior: 'tray' };
      assert.deepEqual(await invoke(app.browser, 'save_config', { config: changed }), { ok: true, value: null });
      assert.deepEqual(await invoke(app.browser, 'get_config'), { ok: true, value: changed });
      const refused = await invoke(app.browser, 'save_config', { config: { ...changed, pingTcpPort: 70000 } });
      assert.deepEqual(refused, {
        ok: false,
        text: 'invalid args `config` for command `save_config`: invalid value: integer `70000`, expected u16',
      });
      assert.deepEqual(await invoke(app.browser, 'get_config'), { ok: true, value: changed });

      assert.deepEqual(await invoke(app.browser, 'set_ping_targets', { targets: [' 10.0.0.1 ', '10.0.0.1', 'gw'] }), {
        ok: true,
        value: null,
      });
      await fire(app.browser, 'resolve_close', { action: 'quit' });
      assert.equal(await exitStatus(app), 0);
    });
  });

  it('restores the session written at exit and keeps the key', async () => {
    const keyBefore = readFileSync(path.join(dirs.data, 'secret.key'));
    await run(async (app) => {
      const recents = await invoke(app.browser, 'get_recents');
      assert.deepEqual(recents.value.pingTargets, ['10.0.0.1', 'gw']);
      assert.deepEqual(readFileSync(path.join(dirs.data, 'secret.key')), keyBefore);
      const config = await invoke(app.browser, 'get_config');
      assert.equal(config.value.theme, 'light');
    });
  });

  it('serves a large restored session', async () => {
    mkdirSync(dirs.data, { recursive: true });
    writeFileSync(path.join(dirs.data, 'session.json'), JSON.stringify(sessionWithHosts(storedHosts, portsPerHost)));
    await run(async (app) => {
      const hosts = await invoke(app.browser, 'get_scan_hosts');
      assert.equal(hosts.value.length, storedHosts);
      assert.equal(hosts.value[5].openPorts.length, portsPerHost);
      const dashboard = await invoke(app.browser, 'get_dashboard');
      assert.equal(dashboard.value.onlineHosts, storedHosts);
    });
  });

  it('lists the hosts and answers the dashboard with every port of a LAN open', async () => {
    mkdirSync(dirs.data, { recursive: true });
    writeFileSync(path.join(dirs.data, 'session.json'), JSON.stringify(sessionWithHosts(storedHosts, manyPortsPerHost)));
    await run(async (app) => {
      await waitFor(async () => (await app.browser.$$('.overview .hosts li')).length > 0,
        { timeoutMs: 30_000, what: 'the dashboard to list the hosts' });
      const dashboard = await invoke(app.browser, 'get_dashboard');
      assert.equal(dashboard.ok, true, dashboard.text);
      assert.equal(dashboard.value.onlineHosts, storedHosts);
      const hosts = await invoke(app.browser, 'get_scan_hosts');
      assert.equal(hosts.value.length, storedHosts);
      assert.equal(hosts.value.at(-1).openPorts.length, manyPortsPerHost);
    });
  });

  it('restores no more hosts than one scan can store, and says so', async () => {
    mkdirSync(dirs.data, { recursive: true });
    writeFileSync(path.join(dirs.data, 'session.json'), JSON.stringify(sessionWithHosts(storedHosts + 76, 1)));
    await run(async (app) => {
      const hosts = await invoke(app.browser, 'get_scan_hosts');
      assert.equal(hosts.value.length, storedHosts);
      assert.equal(hosts.value.at(-1).hostname, `host-${storedHosts - 1}.lan`, 'the first hosts in stored order');
      assert.match(app.stderr(), /kept the first 1024 and dropped 76/);
    });
  });

  it('starts with a FIFO in place of config.json and answers the read failure', async () => {
    mkdirSync(dirs.config, { recursive: true });
    const configFile = path.join(dirs.config, 'config.json');
    rmSync(configFile, { force: true });
    execFileSync('mkfifo', [configFile]);
    try {
      await run(async (app) => {
        assert.equal(await windowVisible(app.browser), true);
        assert.deepEqual(await invoke(app.browser, 'get_config'), { ok: false, text: 'Invalid argument (os error 22)' });
      });
    } finally {
      rmSync(configFile, { force: true });
    }
  });

  it('exits in time even with a FIFO in place of session.json', async () => {
    await run(async (app) => {
      const sessionFile = path.join(dirs.data, 'session.json');
      rmSync(sessionFile, { force: true });
      execFileSync('mkfifo', [sessionFile]);
      await invoke(app.browser, 'set_ping_targets', { targets: ['after-fifo'] });
      await fire(app.browser, 'resolve_close', { action: 'quit' });
      assert.equal(await exitStatus(app), 0);
      // The write replaced the FIFO by a regular file instead of blocking on
      // it (a blocked write leaves the FIFO and the exit waits out its bound).
      assert.equal(statSync(sessionFile).isFile(), true);
      assert.match(readFileSync(sessionFile, 'utf8'), /after-fifo/);
    });
  });
});
