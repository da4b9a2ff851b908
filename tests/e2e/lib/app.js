// Starts the real program under WebKitWebDriver with fresh XDG directories
// and gives the test a WebdriverIO session on its main web view.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, existsSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { remote } from 'webdriverio';

const here = path.dirname(fileURLToPath(import.meta.url));
const driverStartTimeoutMs = 10_000;
const pollIntervalMs = 50;
const programEndTimeoutMs = 5_000;

/** A TCP port on 127.0.0.1 that nothing listens on at the moment of asking. */
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export async function waitFor(check, { timeoutMs = 10_000, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(pollIntervalMs);
  }
}

async function waitForDriver(port) {
  await waitFor(async () => {
    try {
      const response = await fetch(`http://127.0.0.1:${port}/status`);
      return response.ok;
    } catch {
      return false;
    }
  }, { timeoutMs: driverStartTimeoutMs, what: 'WebKitWebDriver' });
}

/** A WebdriverIO session through the driver at `port`. */
function openSession(port, capabilities = {}) {
  return remote({
    hostname: '127.0.0.1',
    port,
    logLevel: 'silent',
    connectionRetryCount: 0,
    capabilities: { browserName: 'Quorvel', 'wdio:enforceWebDriverClassic': true, ...capabilities },
  });
}

/** The download folder of a test home (XDG_DOWNLOAD_DIR of startApp). */
export function downloadDir(home) {
  return path.join(home, 'Downloads');
}

/** The names in the test home's download folder that match `pattern`. */
export function downloads(home, pattern) {
  const folder = downloadDir(home);
  return existsSync(folder) ? readdirSync(folder).filter((name) => pattern.test(name)) : [];
}

/**
 * Waits for the one file of `pattern` in the download folder, until its text
 * passes `complete`; answers { name, text }.
 */
export async function downloaded(home, pattern, complete) {
  return waitFor(() => {
    const [name, ...more] = downloads(home, pattern);
    if (more.length > 0) throw new Error(`one file per export, found ${[name, ...more].join(', ')}`);
    if (name === undefined) return null;
    const text = readFileSync(path.join(downloadDir(home), name), 'utf8');
    return complete(text) && { name, text };
  }, { what: `a download named ${pattern}` });
}

/** The program's own directories under a test home. */
export function appDirs(home) {
  return {
    config: path.join(home, 'config', 'com.quorvel.app'),
    data: path.join(home, 'data', 'com.quorvel.app'),
    cache: path.join(home, 'cache', 'com.quorvel.app'),
  };
}

export function makeHome() {
  return mkdtempSync(path.join(tmpdir(), 'quorvel-e2e-'));
}

// The update client checks its feed at start: unless a test brings a feed of
// its own, the program is pointed at a loopback port where nothing listens,
// so no run ever asks the release server.
const noFeed = 'https://127.0.0.1:9/releases.json';

/**
 * Starts the program; returns { browser, home, status(), stop() }. A given
 * `home` is reused (a second start of the same user); otherwise a fresh one
 * is made. `env` adds to the program's environment (QUORVEL_BIN in it picks
 * the executable).
 */
export async function startApp({ home = makeHome(), env: extraEnv = {} } = {}) {
  const statusFile = path.join(home, 'exit-status');
  rmSync(statusFile, { force: true });
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_DOWNLOAD_DIR: downloadDir(home),
    QUORVEL_E2E_STATUS_FILE: statusFile,
    QUORVEL_E2E_STDERR_FILE: path.join(home, 'stderr.log'),
    QUORVEL_UPDATE_ENDPOINT: noFeed,
    ...extraEnv,
  };
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { env, stdio: ['ignore', 'inherit', 'inherit'] });
  await waitForDriver(port);
  const browser = await openSession(port, {
    'webkitgtk:browserOptions': {
      binary: path.join(here, 'launch.sh'),
      args: ['--automation'],
    },
  });
  return {
    browser,
    home,
    /** What the program has written to its standard error so far. */
    stderr() {
      const file = path.join(home, 'stderr.log');
      return existsSync(file) ? readFileSync(file, 'utf8') : '';
    },
    /** The program's exit status once it has ended, else null. */
    status() {
      return existsSync(statusFile) ? Number(readFileSync(statusFile, 'utf8').trim()) : null;
    },
    /** Ends the session and the driver; the home goes too unless kept. */
    async stop({ keepHome = false } = {}) {
      try {
        await browser.deleteSession();
      } catch {
        // the program may have exited already
      }
      driver.kill('SIGTERM');
      await new Promise((resolve) => (driver.exitCode !== null ? resolve() : driver.once('exit', resolve)));
      // The program may still be writing its cache and the launcher its exit
      // status: removing the home before they end would leave it behind, and
      // a kept home would be shared by a next start or removed under them.
      await waitFor(() => existsSync(statusFile), { timeoutMs: programEndTimeoutMs, what: 'the program to end' })
        .catch(() => {});
      if (keepHome) return;
      rmSync(home, { recursive: true, force: true });
    },
  };
}

/**
 * Calls a command through the page's bridge: { ok: true, value } or
 * { ok: false, text }. (A result object with an `error` key would be taken
 * for a WebDriver error by the client, hence `text`.)
 */
export async function invoke(browser, name, args) {
  return browser.executeAsync((commandName, commandArgs, done) => {
    window.__quorvel.invoke(commandName, commandArgs).then(
      (value) => done({ ok: true, value }),
      (error) => done({ ok: false, text: String(error) }),
    );
  }, name, args ?? {});
}

/**
 * Records from now on every event of `names` that reaches the page, in
 * arrival order, as { event, payload }; recordedEvents reads them. A new call
 * drops the earlier recording and its listeners.
 */
export async function recordEvents(browser, names) {
  await browser.executeAsync((eventNames, done) => {
    for (const stop of window.__recordingStops ?? []) stop();
    window.__recorded = [];
    Promise.all(eventNames.map((name) => window.__quorvel.listen(name, (event) => window.__recorded.push(event))))
      .then((stops) => {
        window.__recordingStops = stops;
        done();
      });
  }, names);
}

/** The events recorded since recordEvents, oldest first. */
export async function recordedEvents(browser) {
  // One round trip first: events emitted before its answer have reached the
  // page by the time it comes back.
  await invoke(browser, 'plugin:app|version');
  return browser.execute(() => window.__recorded ?? []);
}

/** The payloads of the recorded events named `name`, oldest first. */
export async function recordedPayloads(browser, name) {
  return (await recordedEvents(browser)).filter((e) => e.event === name).map((e) => e.payload);
}

/**
 * Waits up to `timeoutMs` for the task's `done` event among the recorded
 * ones, watches `quietMs` longer, and answers every recorded event, checked
 * to hold that one done event and to end with it: nothing of a task may
 * follow its end.
 */
export async function recordedUntilDone(browser, done, { timeoutMs, quietMs }) {
  await waitFor(async () => (await recordedEvents(browser)).some((e) => e.event === done), { timeoutMs, what: done });
  await sleep(quietMs);
  const events = await recordedEvents(browser);
  assert.equal(events.filter((e) => e.event === done).length, 1, `one ${done}`);
  assert.equal(events.at(-1).event, done, `nothing after ${done}`);
  return events;
}

/**
 * Fires a command whose answer may never come because the program ends on it
 * (the driver then loses the page); the script's own fate does not count.
 */
export async function fire(browser, name, args) {
  await browser
    .execute((commandName, commandArgs) => {
      window.__quorvel.invoke(commandName, commandArgs).catch(() => {});
    }, name, args ?? {})
    .catch(() => {});
}

/** Waits for the program to end; answers its exit status. */
export async function exitStatus(app, timeoutMs = 8000) {
  const ended = await waitFor(() => app.status() !== null && { code: app.status() }, {
    timeoutMs,
    what: 'the program to exit',
  });
  return ended.code;
}

/** The median of a list of numbers. */
export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

/** The address a running program's automation listens on (from its environment). */
export function inspectorAddress(pid) {
  const entry = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0')
    .find((item) => item.startsWith('WEBKIT_INSPECTOR_SERVER='));
  return entry ? entry.slice('WEBKIT_INSPECTOR_SERVER='.length) : null;
}

/**
 * A new WebdriverIO session on a program that is already running with
 * automation at `address` (ip:port), e.g. one that replaced itself, which the
 * driver that started it has lost. Returns { browser, stop() }; stop ends the
 * session and this driver only.
 */
export async function attachApp(address) {
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1', `--target=${address}`],
    { stdio: ['ignore', 'inherit', 'inherit'] });
  const endDriver = async () => {
    driver.kill('SIGTERM');
    await new Promise((resolve) => (driver.exitCode !== null || driver.signalCode !== null
      ? resolve() : driver.once('exit', resolve)));
  };
  try {
    await waitForDriver(port);
    const browser = await openSession(port);
    return {
      browser,
      async stop() {
        await browser.deleteSession().catch(() => {});
        await endDriver();
      },
    };
  } catch (error) {
    await endDriver();
    throw error;
  }
}
