// The settings view and the close prompt in the real window: every setting
// edited through the view and saved survives a restart, a value typed on its
// way reaches nothing before Save, and "Don't ask again" with Quit is stored
// before the program ends. A release feed on loopback brings the update
// dialog's offer, download and cancel. Screenshots of the view and the
// dialogs in both themes go to the shots folder.
import { after, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer as createHttpsServer } from 'node:https';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { appDirs, exitStatus, invoke, sleep, waitFor } from '../lib/app.js';
import { useApp, useHome, withApp } from '../lib/suite.js';
import { updateKeyEnv } from '../lib/update_feed.js';
import {
  allowScreenshots,
  appearanceIs,
  attributeOf,
  checkedOf,
  checkedShot,
  click,
  openView,
  pinSystemAppearance,
  texts,
  typeInto,
  valueOf,
} from '../lib/ui.js';

// A text at least this readable against its background (as the other views are held to).
const minContrast = 3;
// Long enough for an input event to have reached any store and any save.
const settleMs = 500;
// Saves of the settings one after the other (their round trip is measured
// by tests/e2e/measure_update.mjs, make bench).
const saveRounds = 20;

allowScreenshots();
pinSystemAppearance();

const field = (key) => `[data-testid="settings-${key}"]`;

/** The inputs and labels of the settings that the refusal line overlaps (none is right). */
function overlapsOfRefusal(browser) {
  return browser.execute(() => {
    const line = document.querySelector('[data-testid="settings-refusal"]')?.getBoundingClientRect();
    if (!line) return ['no refusal shown'];
    return [...document.querySelectorAll('[data-testid="settings-view"] input, [data-testid="settings-view"] label > span')]
      .filter((element) => {
        const box = element.getBoundingClientRect();
        return box.width > 0 && box.left < line.right && line.left < box.right && box.top < line.bottom && line.top < box.bottom;
      })
      .map((element) => element.getAttribute('data-testid') ?? element.textContent.trim());
  });
}

async function openSettings(browser) {
  await openView(browser, '/settings');
  await waitFor(async () => (await texts(browser, field('save-network'))).length === 1, { what: 'the settings view' });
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
  const { file, contrast } = await checkedShot(browser, name, { scope });
  assert.ok(contrast.count > 0, `no text found in ${scope}`);
  assert.ok(contrast.min >= minContrast, `${name}: ${JSON.stringify(contrast.worst)}`);
  return file;
}

// What the view is given, and what each field shows after Save and a restart.
const typed = {
  defaultCidr: ['10.9.8.0/24', '10.9.8.0/24'],
  scanConcurrency: ['128', '128'],
  pingIntervalSecs: ['2', '2'],
  pingChartDurationMins: ['30', '30'],
  pingTcpPort: ['8443', '8443'],
  pingAlertLossPercent: ['12.5', '12.5'],
  pingAlertSpikeWindow: ['5', '5'],
};
const checkboxes = ['autoUpdate', 'pingAlertEnabled', 'pingAlertSound', 'pingAlertNotify'];

describe('every setting, edited in the settings view', () => {
  const home = useHome();
  // A build that takes updates, so that the update choice is offered.
  const env = updateKeyEnv();

  it('is saved, normalised, and only by Save', async () => {
    await withApp({ home, env }, async ({ browser }) => {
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

      // A number out of its range, and then an emptied one, is refused at
      // Save with a line under that field; nothing is stored.
      const concurrencyRange = ['Scan concurrency: enter a whole number from 1 to 128'];
      for (const text of ['500', '']) {
        if (text === '') await (await browser.$(field('scanConcurrency'))).clearValue();
        else await typeInto(browser, field('scanConcurrency'), text);
        await click(browser, field('save-alerts'));
        await waitFor(async () => (await texts(browser, '[data-testid="settings-refusal"]')).length === 1, { what: 'the refusal' });
        assert.deepEqual(await texts(browser, '[data-testid="settings-refusal"]'), concurrencyRange);
        assert.equal(await attributeOf(browser, field('scanConcurrency'), 'aria-invalid'), 'true');
        assert.deepEqual(await texts(browser, field('saved-alerts')), []);
        await sleep(settleMs);
        assert.deepEqual(await savedConfig(browser), before);
      }
      // The line sits under its own field and covers none of the others.
      assert.deepEqual(await overlapsOfRefusal(browser), []);
      await readableShot(browser, 'settings-refusal-light', '[data-testid="settings-view"]');
      await typeInto(browser, field('scanConcurrency'), typed.scanConcurrency[0]);
      assert.deepEqual(await texts(browser, '[data-testid="settings-refusal"]'), []);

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
      // The Save that was pressed says so; the other one says nothing.
      await waitFor(async () => (await texts(browser, field('saved-alerts')))[0] === 'Settings saved', { what: 'the saved note' });
      await readableShot(browser, 'settings-saved-light', '[data-testid="settings-view"]');
      assert.deepEqual(await texts(browser, field('saved-network')), []);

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
    });
  });

  it('shows every saved setting again after a restart', async () => {
    await withApp({ home, env }, async ({ browser }) => {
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
    });
  });
  it('answers every save of a quick series and keeps the saved settings', async () => {
    await withApp({ home }, async ({ browser }) => {
      const config = await savedConfig(browser);
      const times = await browser.executeAsync((saved, rounds, done) => {
        const spent = [];
        const next = () => {
          if (spent.length === rounds) return done(spent);
          const started = performance.now();
          window.__quorvel.invoke('save_config', { config: saved }).then(() => {
            spent.push(performance.now() - started);
            next();
          }, (error) => done(String(error)));
        };
        next();
      }, config, saveRounds);
      assert.ok(Array.isArray(times), String(times));
      assert.equal(times.length, saveRounds);
      assert.deepEqual(await savedConfig(browser), config);
    });
  });
});

describe('the close prompt', () => {
  const app = useApp();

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

// A release feed of the test's own on 127.0.0.1: a certificate and a signing
// key made for this run (the certificate trusted by this program only, through
// QUORVEL_UPDATE_CA_FILE), a release 0.4.0 whose notes hold markup, and a
// package served slowly enough that its progress can be watched.
const newerVersion = '0.4.0';
const notesWithMarkup = 'Faster scans.\n<img src="x" data-testid="injected" onerror="window.__injected = true"><b>bold</b>';
const packageBytes = 4 * 1024 * 1024;
const pieceBytes = 128 * 1024;
const pieceEveryMs = 40;

function makeFeedFiles(dir) {
  const run = (cmd, args) => execFileSync(cmd, args, { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
  run('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', 'key.pem', '-out', 'cert.pem', '-days', '1', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1']);
  run('minisign', ['-G', '-W', '-p', 'pub.key', '-s', 'sec.key']);
  writeFileSync(path.join(dir, 'package.bin'), randomBytes(packageBytes));
  run('minisign', ['-S', '-s', 'sec.key', '-m', 'package.bin', '-t', `version:${newerVersion}`, '-x', 'package.minisig']);
  const base64 = (name) => readFileSync(path.join(dir, name)).toString('base64');
  return {
    cert: path.join(dir, 'cert.pem'),
    key: readFileSync(path.join(dir, 'key.pem')),
    certPem: readFileSync(path.join(dir, 'cert.pem')),
    pubkey: base64('pub.key'),
    signature: base64('package.minisig'),
    pkg: readFileSync(path.join(dir, 'package.bin')),
  };
}

/** Serves the feed and the package; answers { port, requests, close() }. */
async function serveFeed(files) {
  const requests = [];
  let port = 0;
  const server = createHttpsServer({ key: files.key, cert: files.certPem }, (request, response) => {
    requests.push(request.url);
    if (request.url === '/releases.json') {
      response.setHeader('content-type', 'application/json');
      response.end(JSON.stringify({
        version: newerVersion,
        notes: notesWithMarkup,
        pub_date: '2026-12-01T00:00:00Z',
        platforms: { 'linux-x86_64': { url: `https://127.0.0.1:${port}/package.bin`, signature: files.signature } },
      }));
      return;
    }
    if (request.url !== '/package.bin') {
      response.statusCode = 404;
      response.end();
      return;
    }
    response.setHeader('content-type', 'application/octet-stream');
    response.setHeader('content-length', String(files.pkg.length));
    let sent = 0;
    const timer = setInterval(() => {
      if (response.destroyed || sent >= files.pkg.length) {
        clearInterval(timer);
        if (!response.destroyed) response.end();
        return;
      }
      response.write(files.pkg.subarray(sent, sent + pieceBytes));
      sent += pieceBytes;
    }, pieceEveryMs);
    response.on('close', () => clearInterval(timer));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  port = server.address().port;
  return {
    port,
    requests,
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}

describe('the update dialog with a newer release on a loopback feed', () => {
  const dir = mkdtempSync(path.join(tmpdir(), 'quorvel-feed-'));
  let feed;
  const app = useApp({
    async setUp() {
      const files = makeFeedFiles(dir);
      feed = await serveFeed(files);
      return {
        env: {
          QUORVEL_UPDATE_ENDPOINT: `https://127.0.0.1:${feed.port}/releases.json`,
          QUORVEL_UPDATE_PUBKEY: files.pubkey,
          QUORVEL_UPDATE_CA_FILE: files.cert,
        },
      };
    },
  });
  // After the program has stopped.
  after(async () => {
    await feed?.close();
    rmSync(dir, { recursive: true, force: true });
  });

  const dialog = '[data-testid="update-dialog"]';
  const buttons = (browser) => texts(browser, `${dialog} .dialog-buttons button`);
  const statusIs = (browser, text) =>
    waitFor(async () => (await texts(browser, '[data-testid="update-status"]'))[0] === text, { what: `the status "${text}"`, timeoutMs: 40_000 });

  it('offers the newer version by itself at start, its notes as text', async () => {
    const { browser } = app;
    await statusIs(browser, `New version ${newerVersion}. Update now?`);
    assert.deepEqual(await texts(browser, '[data-testid="update-current"]'), ['0.3.0']);
    assert.deepEqual(await buttons(browser), ['Later', 'Ignore this version', 'Update now']);
    const notes = await browser.execute(() => {
      const box = document.querySelector('[data-testid="update-notes"]');
      return { text: box?.textContent, elements: box?.children.length, injected: window.__injected === true };
    });
    assert.deepEqual(notes, { text: notesWithMarkup, elements: 0, injected: false });
    await readableShot(browser, 'update-offer-light', dialog);
  });

  it('downloads with visible progress, and a cancel stays silent', async () => {
    const { browser } = app;
    await click(browser, '[data-testid="update-download"]');
    const shown = await waitFor(async () => {
      const [line] = await texts(browser, '[data-testid="update-progress"]');
      return line?.includes(' / 4.0 MB') && !line.startsWith('Downloading 4.0 MB') && line;
    }, { what: 'a progress line of the download', timeoutMs: 40_000 });
    assert.match(shown, /^Downloading \d+(\.\d)? (B|KB|MB) \/ 4\.0 MB$/);
    const width = await browser.execute(() => document.querySelector('[data-testid="update-progress-bar"] > div').style.width);
    assert.match(width, /^\d+%$/);
    assert.deepEqual(await buttons(browser), ['Later', 'Cancel download']);
    await readableShot(browser, 'update-downloading-light', dialog);

    await click(browser, '[data-testid="update-cancelDownload"]');
    await waitFor(async () => (await buttons(browser)).includes('Update now'), { what: 'the offer again', timeoutMs: 20_000 });
    assert.deepEqual(await texts(browser, '[data-testid="update-error"]'), []);
    assert.deepEqual(await texts(browser, '[data-testid="update-status"]'), [`New version ${newerVersion}. Update now?`]);
  });

  it('finishes a download and offers the restart, in the dark theme', async () => {
    const { browser } = app;
    await click(browser, '[data-testid="update-dismiss"]');
    await click(browser, '[data-testid="theme-menu"]');
    await click(browser, '[data-testid="theme-dark"]');
    await appearanceIs(browser, { theme: 'dark' });
    // The title bar's button checks again and shows the dialog.
    await click(browser, '[data-testid="update-button"]');
    await statusIs(browser, `New version ${newerVersion}. Update now?`);
    await readableShot(browser, 'update-offer-dark', dialog);
    await click(browser, '[data-testid="update-download"]');
    await statusIs(browser, `New version ${newerVersion} is downloaded. Restart and install it now?`);
    assert.deepEqual(await buttons(browser), ['Later', 'Restart and update']);
    assert.equal(await browser.$('[data-testid="update-button"] .badge').isExisting(), true);
    const cached = path.join(appDirs(app.home).cache, 'updates');
    assert.equal(readFileSync(path.join(cached, 'package.bin')).length, packageBytes);
    await readableShot(browser, 'update-ready-dark', dialog);
    // Every request went to this feed: the release and two package downloads.
    assert.ok(feed.requests.filter((url) => url === '/package.bin').length === 2, JSON.stringify(feed.requests));
  });
});
