// Measures the self-update path in the real program (not part of the tests;
// run through measure_update.sh): the download of a 64 MiB package from a
// loopback HTTPS server by "download_update" against curl on the same
// address, the time from "install_downloaded_update" to the restarted
// program's window, and the "save_config" round trip.
import { execFileSync } from 'node:child_process';
import { rmSync, statSync, writeFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { attachApp, fire, inspectorAddress, invoke, median, startApp, waitFor } from './lib/app.js';
import { copyProgram, makeFolder, processesRunning, startFeed } from './lib/update_feed.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const build = process.env.QUORVEL_BIN ?? path.resolve(here, '../../build/quorvel');
const packageBytes = 64 * 1024 * 1024;
const downloadRounds = 3;
const saveRounds = 20;
const restartTimeoutMs = 30_000;
const curlTimeoutMs = 60_000;
const mib = 1024 * 1024;

/** One "download_update" timed inside the page, with its progress events' times. */
async function timedDownload(browser, attemptId) {
  return browser.executeAsync((id, done) => {
    const times = [];
    window.__quorvel.listen('update-download-progress', () => times.push(performance.now())).then((stop) => {
      const started = performance.now();
      window.__quorvel.invoke('download_update', { latestVersion: '0.4.0', attemptId: id, releaseNotes: null }).then(
        (value) => { stop(); done({ ok: true, value, ms: performance.now() - started, first: times[0] - started, last: times.at(-1) - started, events: times.length }); },
        (error) => { stop(); done({ ok: false, text: String(error) }); },
      );
    });
  }, attemptId);
}

function curlSeconds(feed, url) {
  const out = execFileSync('curl', ['-q', '-s', '--cacert', feed.cert, '-o', '/dev/null', '-w', '%{time_total} %{time_starttransfer}', url],
    { encoding: 'utf8', timeout: curlTimeoutMs });
  const [total, start] = out.trim().split(' ').map(Number);
  return { total, transfer: total - start };
}

async function main() {
  const feed = await startFeed();
  const installed = copyProgram(build, makeFolder('quorvel-measure-'), 'quorvel');
  const app = await startApp({ env: { ...feed.env(), QUORVEL_BIN: installed } });
  let attached;
  let pid;
  try {
    // Download throughput.
    writeFileSync(path.join(feed.dir, 'big.bin'), randomBytes(packageBytes));
    feed.publish({ version: '0.4.0', packagePath: '/big.bin', signature: feed.sign('big.bin', 'version:0.4.0') });
    const ours = [];
    const curls = [];
    for (let round = 0; round < downloadRounds; round += 1) {
      const curl = curlSeconds(feed, `${feed.origin}/big.bin`);
      curls.push(curl);
      const answer = await timedDownload(app.browser, `measure-${round}`);
      if (!answer.ok) throw new Error(answer.text);
      ours.push(answer);
      await invoke(app.browser, 'discard_downloaded_update', { cacheId: answer.value.cacheId });
      console.log(`round ${round}: download_update ${answer.ms.toFixed(0)} ms (first progress ${answer.first.toFixed(0)} ms, last ${answer.last.toFixed(0)} ms, ${answer.events} events); curl ${(curl.total * 1000).toFixed(0)} ms`);
    }
    const oursMs = median(ours.map((answer) => answer.ms));
    const transferMs = median(ours.map((answer) => answer.last - answer.first));
    const curlMs = median(curls.map((curl) => curl.total * 1000));
    console.log(`64 MiB: download_update median ${oursMs.toFixed(0)} ms = ${(packageBytes / mib / (oursMs / 1000)).toFixed(0)} MiB/s `
      + `(transfer between first and last progress event ${transferMs.toFixed(0)} ms); curl median ${curlMs.toFixed(0)} ms = `
      + `${(packageBytes / mib / (curlMs / 1000)).toFixed(0)} MiB/s; ratio curl/ours ${(curlMs / oursMs).toFixed(2)}`);

    // The settings save round trip, timed inside the page.
    const config = await invoke(app.browser, 'get_config');
    const saves = await app.browser.executeAsync((current, rounds, done) => {
      const times = [];
      const next = () => {
        if (times.length === rounds) { done(times); return; }
        const started = performance.now();
        window.__quorvel.invoke('save_config', { config: current }).then(() => { times.push(performance.now() - started); next(); });
      };
      next();
    }, config.value, saveRounds);
    console.log(`save_config: median of ${saveRounds} ${median(saves).toFixed(2)} ms (min ${Math.min(...saves).toFixed(2)}, max ${Math.max(...saves).toFixed(2)})`);

    // Install to window.
    copyProgram(build, feed.dir, 'package.bin', `\nquorvel-measure-${Date.now()}\n`);
    feed.publish({ version: '0.4.0', packagePath: '/package.bin', signature: feed.sign('package.bin', 'version:0.4.0') });
    const downloaded = await invoke(app.browser, 'download_update', { latestVersion: '0.4.0', attemptId: 'install', releaseNotes: null });
    if (!downloaded.ok) throw new Error(downloaded.text);
    [{ pid }] = processesRunning(installed);
    const inodeBefore = statSync(`/proc/${pid}/exe`).ino;
    const address = inspectorAddress(pid);
    const fired = Date.now();
    await fire(app.browser, 'install_downloaded_update', { cacheId: downloaded.value.cacheId });
    await waitFor(() => { try { return statSync(`/proc/${pid}/exe`).ino !== inodeBefore; } catch { return false; } },
      { timeoutMs: restartTimeoutMs, what: 'the restart' });
    const execSeen = Date.now();
    attached = await waitFor(async () => { try { return await attachApp(address); } catch { return null; } },
      { timeoutMs: restartTimeoutMs, what: 'a session on the restarted program' });
    const times = await attached.browser.execute(() => {
      const paint = performance.getEntriesByType('paint').find((entry) => entry.name === 'first-contentful-paint');
      const navigation = performance.getEntriesByType('navigation')[0];
      return { origin: performance.timeOrigin, paint: paint?.startTime ?? null, load: navigation?.loadEventEnd ?? null };
    });
    await invoke(attached.browser, 'plugin:app|version');
    const answered = Date.now();
    const paintText = times.paint === null ? 'no paint entry' : `${(times.origin + times.paint - fired).toFixed(0)} ms`;
    console.log(`install to restart: exec seen after ${execSeen - fired} ms; page started ${(times.origin - fired).toFixed(0)} ms, `
      + `first contentful paint ${paintText}, load ${times.load === null ? '-' : (times.origin + times.load - fired).toFixed(0)} ms; `
      + `bridge answered a new session after ${answered - fired} ms`);
  } finally {
    await attached?.stop();
    await app.stop({ keepHome: true });
    if (pid) {
      try { process.kill(pid, 'SIGTERM'); } catch { /* ended with its session */ }
      await waitFor(() => app.status() !== null, { timeoutMs: 10_000, what: 'the program to end' }).catch(() => {});
    }
    rmSync(app.home, { recursive: true, force: true });
    rmSync(path.dirname(installed), { recursive: true, force: true });
    await feed.stop();
  }
}

await main();
