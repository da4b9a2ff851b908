// Starts the real program under WebKitWebDriver with fresh XDG directories
// and gives the test a WebdriverIO session on its main web view.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { remote } from 'webdriverio';

const here = path.dirname(fileURLToPath(import.meta.url));
const driverStartTimeoutMs = 10_000;
const pollIntervalMs = 50;

function freePort() {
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

/** Starts the program; returns { browser, home, status(), stop() }. */
export async function startApp() {
  const home = mkdtempSync(path.join(tmpdir(), 'quorvel-e2e-'));
  const statusFile = path.join(home, 'exit-status');
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_DOWNLOAD_DIR: path.join(home, 'Downloads'),
    QUORVEL_E2E_STATUS_FILE: statusFile,
  };
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { env, stdio: ['ignore', 'inherit', 'inherit'] });
  await waitForDriver(port);
  const browser = await remote({
    hostname: '127.0.0.1',
    port,
    logLevel: 'silent',
    connectionRetryCount: 0,
    capabilities: {
      browserName: 'Quorvel',
      'wdio:enforceWebDriverClassic': true,
      'webkitgtk:browserOptions': {
        binary: path.join(here, 'launch.sh'),
        args: ['--automation'],
      },
    },
  });
  return {
    browser,
    home,
    /** The program's exit status once it has ended, else null. */
    status() {
      return existsSync(statusFile) ? Number(readFileSync(statusFile, 'utf8').trim()) : null;
    },
    async stop() {
      try {
        await browser.deleteSession();
      } catch {
        // the program may have exited already
      }
      driver.kill('SIGTERM');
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
