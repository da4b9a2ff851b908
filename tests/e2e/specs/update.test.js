// Self-update in the real program: a feed of the test's own on 127.0.0.1
// (keys and certificate made here), a copy of the program that the install
// may replace, and the restart into the installed file, found again through
// /proc and a new automation session once the driver has lost the old one.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, readdirSync, readFileSync, readlinkSync, renameSync, rmSync, statSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  appDirs, attachApp, fire, inspectorAddress, invoke, recordedPayloads, recordEvents, startApp, waitFor,
} from '../lib/app.js';
import { copyProgram, makeFolder, processesRunning, startFeed } from '../lib/update_feed.js';
import { windowShown } from '../lib/ui.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const build = process.env.QUORVEL_BIN ?? path.resolve(here, '../../../build/quorvel');
const marker = `\nquorvel-e2e-package-${process.pid}-${Date.now()}\n`;
const restartTimeoutMs = 30_000;
const attachTimeoutMs = 20_000;
const programEndTimeoutMs = 10_000;
const reapTimeoutMs = 10_000;

function fileDigest(file) {
  return createHash('sha256').update(readFileSync(file)).digest('hex');
}

/** Starts "download_update" without waiting; downloadAnswer collects it. */
async function startDownload(browser, args) {
  await browser.execute((commandArgs) => {
    window.__download = window.__quorvel.invoke('download_update', commandArgs).then(
      (value) => ({ ok: true, value }),
      (error) => ({ ok: false, text: String(error) }),
    );
  }, args);
}

async function downloadAnswer(browser) {
  return browser.executeAsync((done) => {
    window.__download.then(done);
  });
}

/** The children of `pid` that have ended and wait to be reaped. */
function zombieChildren(pid) {
  const zombies = [];
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    let children = '';
    try {
      children = readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8');
    } catch {
      continue;  // the thread ended
    }
    for (const child of children.trim().split(/\s+/).filter(Boolean)) {
      try {
        // The state follows the parenthesised name: "pid (name) S ...".
        const stat = readFileSync(`/proc/${child}/stat`, 'utf8');
        if (stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z')) zombies.push(Number(child));
      } catch {
        // reaped meanwhile
      }
    }
  }
  return zombies;
}

/** The signal mask and the ignored signals of a process, as /proc shows them. */
function signalState(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Object.fromEntries(status.split('\n').filter((line) => /^Sig(Blk|Ign):/.test(line)).map((line) => line.split(/:\s+/)));
}

const progressEvents = (browser) => recordedPayloads(browser, 'update-download-progress');

describe('self-update', () => {
  let feed;
  let app;
  let installed;
  let buildDigest;
  let attached;
  let restartedPid;

  before(async () => {
    buildDigest = fileDigest(build);
    feed = await startFeed();
    copyProgram(build, feed.dir, 'package.bin', marker);
    installed = copyProgram(build, makeFolder('quorvel-install-'), 'quorvel');
    app = await startApp({ env: { ...feed.env(), QUORVEL_BIN: installed } });
  });

  after(async () => {
    await attached?.stop();
    await app?.stop({ keepHome: true });
    // The restarted program outlives the driver that lost it: end it here.
    if (restartedPid) {
      try {
        process.kill(restartedPid, 'SIGTERM');
      } catch {
        // already ended with its session
      }
      await waitFor(() => app.status() !== null, { timeoutMs: programEndTimeoutMs, what: 'the program to end' })
        .catch(() => {});
    }
    await feed?.stop();
    if (app) rmSync(app.home, { recursive: true, force: true });
    if (installed) rmSync(path.dirname(installed), { recursive: true, force: true });
    // The build itself is never the file an install replaces.
    assert.equal(fileDigest(build), buildDigest);
  });

  it('refuses a package announced larger than 512 MiB and keeps nothing', async () => {
    feed.publish({ version: '0.4.0', packagePath: '/claims-huge', signature: feed.sign('package.bin', 'version:0.4.0') });
    const answer = await invoke(app.browser, 'download_update',
      { latestVersion: '0.4.0', attemptId: 'huge-1', releaseNotes: null });
    assert.deepEqual(answer, { ok: false, text: 'Update package is larger than 512 MiB.' });
    assert.deepEqual(await invoke(app.browser, 'get_downloaded_update'), { ok: true, value: null });
    assert.equal(existsSync(path.join(appDirs(app.home).cache, 'updates', 'package.bin')), false);
  });

  it('cancels a running download at the user\'s word', async () => {
    feed.publish({ version: '0.4.0', packagePath: '/slow/package.bin', signature: feed.sign('package.bin', 'version:0.4.0') });
    await recordEvents(app.browser, ['update-download-progress']);
    await startDownload(app.browser, { latestVersion: '0.4.0', attemptId: 'slow-1', releaseNotes: null });
    await waitFor(async () => (await progressEvents(app.browser)).length > 0, { what: 'the first progress event' });
    // While it runs: a second attempt, an install and the cache see it.
    assert.deepEqual(await invoke(app.browser, 'download_update', { latestVersion: '0.4.0', attemptId: 'slow-2' }),
      { ok: false, text: 'An update is already downloading.' });
    assert.deepEqual(await invoke(app.browser, 'install_downloaded_update', { cacheId: 'x' }),
      { ok: false, text: 'An update is still downloading.' });
    assert.deepEqual(await invoke(app.browser, 'get_downloaded_update'), { ok: true, value: null });

    assert.deepEqual(await invoke(app.browser, 'cancel_update_download'), { ok: true, value: null });
    assert.deepEqual(await downloadAnswer(app.browser), { ok: false, text: 'Download canceled by user.' });
    const events = await progressEvents(app.browser);
    assert.ok(events.every((event) => event.attemptId === 'slow-1' && event.version === '0.4.0'));
    assert.ok(events.every((event) => event.downloaded < event.total), 'no final event for a cancelled download');
    // Back to idle: nothing held, and nothing is installable.
    assert.deepEqual(await invoke(app.browser, 'get_downloaded_update'), { ok: true, value: null });
    assert.deepEqual(await invoke(app.browser, 'install_downloaded_update', { cacheId: 'x' }),
      { ok: false, text: 'No update package is ready to install.' });
  });

  it('checks, downloads with progress, installs and comes back running the installed file', async () => {
    const packageFile = path.join(feed.dir, 'package.bin');
    const packageLength = statSync(packageFile).size;
    feed.publish({ version: '0.4.0', notes: 'Faster scans.', packagePath: '/package.bin',
      signature: feed.sign('package.bin', 'version:0.4.0') });

    const check = await invoke(app.browser, 'check_for_updates');
    assert.equal(check.ok, true, check.text);
    assert.deepEqual(
      { ...check.value, releaseUrl: undefined },
      { currentVersion: '0.3.0', latestVersion: '0.4.0', updateAvailable: true, releaseNotes: 'Faster scans.',
        releaseUrl: undefined },
    );
    assert.match(check.value.releaseUrl, /\/releases\/tag\/v0\.4\.0$/);

    await recordEvents(app.browser, ['update-download-progress']);
    const downloaded = await invoke(app.browser, 'download_update',
      { latestVersion: '0.4.0', attemptId: 'full-1', releaseNotes: null });
    assert.equal(downloaded.ok, true, downloaded.text);
    const info = downloaded.value;
    assert.equal(info.version, '0.4.0');
    assert.equal(info.releaseNotes, 'Faster scans.');
    assert.equal(info.cacheId, `0.4.0-${info.downloadedAt}`);

    const events = await progressEvents(app.browser);
    assert.ok(events.length >= 2, `only ${events.length} progress events`);
    assert.ok(events.every((event) => event.total === packageLength && event.attemptId === 'full-1'));
    for (let i = 1; i < events.length; i += 1) {
      assert.ok(events[i].downloaded >= events[i - 1].downloaded, 'progress never goes back');
    }
    assert.equal(events.at(-1).downloaded, packageLength);
    // Nothing replaced yet: the download only fills the cache.
    assert.equal(readFileSync(installed).includes(marker), false);
    assert.deepEqual(await invoke(app.browser, 'get_downloaded_update'), { ok: true, value: info });

    // A setting saved before the update is there after it.
    const config = await invoke(app.browser, 'get_config');
    const changed = { ...config.value, closeBehavior: config.value.closeBehavior === 'tray' ? 'exit' : 'tray' };
    assert.deepEqual(await invoke(app.browser, 'save_config', { config: changed }), { ok: true, value: null });

    const [running] = processesRunning(installed);
    assert.ok(running, 'the started copy runs');
    restartedPid = running.pid;
    const inodeBefore = statSync(`/proc/${running.pid}/exe`).ino;
    const signalsAtStart = signalState(running.pid);
    const address = inspectorAddress(running.pid);
    assert.ok(address, 'the program was started for automation');

    // An install that cannot write the program fails, keeps the package
    // ready and changes nothing; the next try goes through.
    const folder = path.dirname(installed);
    renameSync(folder, `${folder}-away`);
    let failed;
    try {
      failed = await invoke(app.browser, 'install_downloaded_update', { cacheId: info.cacheId });
    } finally {
      renameSync(`${folder}-away`, folder);
    }
    assert.equal(failed.ok, false);
    assert.match(failed.text, /^Failed to install update: /);
    assert.deepEqual(await invoke(app.browser, 'get_downloaded_update'), { ok: true, value: info });
    assert.equal(statSync(`/proc/${running.pid}/exe`).ino, inodeBefore);

    await fire(app.browser, 'install_downloaded_update', { cacheId: info.cacheId });

    // The same process comes back as the installed file: a new inode at the
    // installed path, with the package's content, and not a deleted file.
    await waitFor(() => {
      try {
        return statSync(`/proc/${running.pid}/exe`).ino !== inodeBefore;
      } catch {
        return false;
      }
    }, { timeoutMs: restartTimeoutMs, what: 'the program to run the installed file' });
    assert.equal(readlinkSync(`/proc/${running.pid}/exe`), installed);
    assert.equal(statSync(installed).ino, statSync(`/proc/${running.pid}/exe`).ino);
    assert.equal(fileDigest(installed), fileDigest(packageFile));
    assert.equal(app.status(), null, 'the launcher still waits on the same process');

    // Its window answers through a new session.
    attached = await waitFor(async () => {
      try {
        return await attachApp(address);
      } catch {
        return null;
      }
    }, { timeoutMs: attachTimeoutMs, what: 'a session on the restarted program' });
    assert.equal(await attached.browser.getTitle(), 'Quorvel');
    await windowShown(attached.browser);
    assert.deepEqual(await invoke(attached.browser, 'plugin:app|version'), { ok: true, value: '0.3.0' });
    assert.deepEqual(await invoke(attached.browser, 'get_config'), { ok: true, value: changed });
    // The same build came back, so the cached 0.4.0 is still newer and offered.
    // The page's update client reads the cache at start too; of two reads
    // that start while nothing is ready, the one that ends second answers
    // null, so ask until the package is held.
    const offered = await waitFor(async () => {
      const answer = await invoke(attached.browser, 'get_downloaded_update');
      return answer.ok && answer.value !== null ? answer : null;
    }, { what: 'the cached update to be offered' });
    assert.deepEqual(offered, { ok: true, value: info });
    assert.equal(readlinkSync(`/proc/${running.pid}/exe`), installed);
    // It starts as a fresh program would: no signal blocked or ignored that
    // the first start did not have.
    assert.deepEqual(signalState(running.pid), signalsAtStart);
    // The helpers of the replaced program end with it and are reaped, not
    // left behind as zombies of the restarted one.
    await waitFor(() => zombieChildren(running.pid).length === 0,
      { timeoutMs: reapTimeoutMs, what: 'the replaced program\'s helpers to be reaped' });
  });
});
