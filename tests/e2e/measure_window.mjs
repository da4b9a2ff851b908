// Measures the window with a large stored session (not part of the tests;
// run through tests/bench/window.sh): the round trips of "get_dashboard" and
// "get_scan_hosts" with 1024 restored hosts, then, with every port of such a
// LAN open (a third of a million ports), the dashboard's round trip and the
// worst gap between two frames over a 20 s watch while the page refreshes.
// The peer of each round trip is the bridge's own: "plugin:app|version",
// which does no work, timed in the same window; the frame gap is set beside
// one frame at 60 Hz.
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { appDirs, makeHome, median, startApp, waitFor } from './lib/app.js';
import { sessionWithHosts } from './lib/session.js';

const storedHosts = 1024;
const portsPerHost = 20;
const timedRounds = 50;
const manyPortsPerHost = 300;
const watchMs = 20_000;
const settleMs = 2000;
const listTimeoutMs = 30_000;
const askEveryMs = 200;
const frameMs = 1000 / 60;
const bareCommand = 'plugin:app|version';

/**
 * `rounds` calls of one command, one after the other, timed in the page as
 * one stretch: the page's clock counts whole milliseconds, so single calls
 * would mostly read 0 or 1. Answers the mean of a call in milliseconds.
 */
async function meanOfCommand(browser, name, rounds = timedRounds) {
  const total = await browser.executeAsync((commandName, count, done) => {
    const start = performance.now();
    let left = count;
    const next = () => {
      if (left === 0) return done(performance.now() - start);
      left -= 1;
      window.__quorvel.invoke(commandName, {}).then(next, (text) => done({ text: String(text) }));
    };
    next();
  }, name, rounds);
  if (typeof total !== 'number') throw new Error(`${name}: ${total.text}`);
  return total / rounds;
}

const ms = (value) => `${value.toFixed(2)} ms`;
const ratio = (ours, peer) => (peer > 0 ? (ours / peer).toFixed(2) : 'n/a');

async function withSession(home, ports, work) {
  const dirs = appDirs(home);
  mkdirSync(dirs.data, { recursive: true });
  writeFileSync(path.join(dirs.data, 'session.json'), JSON.stringify(sessionWithHosts(storedHosts, ports)));
  const app = await startApp({ home });
  try {
    // The page reads the hosts once at start; let that and the first drawing settle.
    await waitFor(async () => (await app.browser.$$('.overview .hosts li')).length > 0,
      { timeoutMs: listTimeoutMs, what: 'the dashboard to list the hosts' });
    await new Promise((resolve) => setTimeout(resolve, settleMs));
    return await work(app.browser);
  } finally {
    await app.stop({ keepHome: true });
  }
}

async function restoredSession(home) {
  await withSession(home, portsPerHost, async (browser) => {
    const bare = await meanOfCommand(browser, bareCommand);
    const dashboard = await meanOfCommand(browser, 'get_dashboard');
    const hosts = await meanOfCommand(browser, 'get_scan_hosts');
    console.log(`restored session, ${storedHosts} hosts x ${portsPerHost} ports, mean of ${timedRounds} calls:`);
    console.log(`  ${bareCommand} (peer)  ${ms(bare)}`);
    console.log(`  get_dashboard        ${ms(dashboard)}   ratio ${ratio(dashboard, bare)}`);
    console.log(`  get_scan_hosts       ${ms(hosts)}   ratio ${ratio(hosts, bare)}`);
  });
}

async function everyPortOpen(home) {
  await withSession(home, manyPortsPerHost, async (browser) => {
    const bare = await meanOfCommand(browser, bareCommand);
    const watched = await browser.executeAsync((durationMs, everyMs, done) => {
      const roundTrips = [];
      let worstGap = 0;
      let last = performance.now();
      const end = last + durationMs;
      const frame = (now) => {
        worstGap = Math.max(worstGap, now - last);
        last = now;
        if (now < end) requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
      const ask = () => {
        if (performance.now() >= end) {
          setTimeout(() => done({ roundTrips, worstGap }), 50);
          return;
        }
        const start = performance.now();
        window.__quorvel.invoke('get_dashboard', {}).then(() => {
          roundTrips.push(performance.now() - start);
          setTimeout(ask, everyMs);
        }, (text) => done({ text: String(text) }));
      };
      ask();
    }, watchMs, askEveryMs);
    if (watched.text !== undefined) throw new Error(watched.text);
    const mean = watched.roundTrips.reduce((sum, trip) => sum + trip, 0) / watched.roundTrips.length;
    const worst = Math.max(...watched.roundTrips);
    console.log(`every port open, ${storedHosts} hosts x ${manyPortsPerHost} ports, watched ${watchMs / 1000} s ` +
      `(${watched.roundTrips.length} calls, whole milliseconds):`);
    console.log(`  ${bareCommand} (peer)  mean ${ms(bare)}`);
    console.log(`  get_dashboard        mean ${ms(mean)}, median ${ms(median(watched.roundTrips))}, ` +
      `worst ${ms(worst)}   ratio of means ${ratio(mean, bare)}`);
    console.log(`  worst frame gap      ${watched.worstGap.toFixed(1)} ms   ratio to one 60 Hz frame ${ratio(watched.worstGap, frameMs)}`);
  });
}

const home = makeHome();
try {
  await restoredSession(home);
  await everyPortOpen(home);
} finally {
  rmSync(home, { recursive: true, force: true });
}
