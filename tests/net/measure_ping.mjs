// The measuring half of measure_ping.sh: drives the real program through its
// bridge, runs the ping monitor over many targets at a 1 s interval and, in
// the same run, fping over the same targets. Runs inside the scanner's
// namespace (under a display and a session bus, like the end-to-end specs).
//
//   measure_ping.mjs FIRST COUNT SECONDS OUT.json
//
// CPU: the program's CPU time over the run, less that of an idle stretch of
// the same length measured first; the main (UI) thread, which hands every
// event to the page, is reported apart from the other threads (the async
// runtime and the shell's helpers). Memory: resident size at the end, and
// its growth over the run. fping: its own CPU time and resident size.
//
// Intervals: the page stamps every "ping:update" on arrival
// (performance.now), so the spread includes the delivery to the page; the
// first result of each target is left out (it comes at once).
import { spawn } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { startApp, sleep, invoke } from '../e2e/lib/app.js';
import { programPid } from '../bench/lib/proc.mjs';

const clockTicksPerSecond = 100; // USER_HZ of /proc/PID/stat on Linux
const intervalSecs = 1;
const fpingPeriodMs = 1000;
const settleMs = 2000;

const [first, count, seconds, outFile] = process.argv.slice(2);
const runMs = Number(seconds) * 1000;
const [a, b, c, d] = first.split('.').map(Number);
const targets = Array.from({ length: Number(count) }, (_, i) => `${a}.${b}.${c}.${d + i}`);


function cpuOf(statText) {
  const fields = statText.slice(statText.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / clockTicksPerSecond;
}

/** Total and main-thread CPU seconds, resident KiB. */
function sample(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return {
    cpuS: cpuOf(readFileSync(`/proc/${pid}/stat`, 'utf8')),
    mainS: cpuOf(readFileSync(`/proc/${pid}/task/${pid}/stat`, 'utf8')),
    rssKiB: Number(/^VmRSS:\s+(\d+) kB/m.exec(status)[1]),
    threads: Number(/^Threads:\s+(\d+)/m.exec(status)[1]),
  };
}

function percentile(sorted, p) {
  if (sorted.length === 0) return null;
  const at = Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1);
  return sorted[Math.max(0, at)];
}

const app = await startApp();
const { browser } = app;
try {
  const pid = programPid();
  await sleep(settleMs);
  // An idle stretch as long as the run: what the window costs by itself.
  const idleStart = sample(pid);
  await sleep(runMs);
  const idleEnd = sample(pid);

  await browser.executeAsync((done) => {
    window.__pingTimes = {};
    window.__quorvel.listen('ping:update', (event) => {
      (window.__pingTimes[event.payload.target] ??= []).push([performance.now(), event.payload.status]);
    }).then(() => done());
  });
  const before = sample(pid);
  const fping = spawn('fping', ['-l', '-q', '-p', String(fpingPeriodMs), ...targets], { stdio: 'ignore' });
  const started = await invoke(browser, 'ping_start', {
    args: { targets, mode: 'icmp', tcpPort: 443, intervalSecs },
  });
  if (!started.ok) throw new Error(`ping_start refused: ${started.text}`);
  await sleep(runMs);
  const after = sample(pid);
  const fpingStat = readFileSync(`/proc/${fping.pid}/stat`, 'utf8');
  const fpingRssKiB = Number(/^VmRSS:\s+(\d+) kB/m.exec(readFileSync(`/proc/${fping.pid}/status`, 'utf8'))[1]);
  fping.kill('SIGINT');
  await invoke(browser, 'ping_stop');

  const times = await browser.execute(() => window.__pingTimes);
  const gaps = [];
  let results = 0;
  let timeouts = 0;
  for (const target of targets) {
    const list = times[target] ?? [];
    results += list.length;
    timeouts += list.filter(([, status]) => status !== 'ok').length;
    for (let i = 2; i < list.length; ++i) gaps.push(list[i][0] - list[i - 1][0]);
  }
  gaps.sort((x, y) => x - y);
  const idleCpu = idleEnd.cpuS - idleStart.cpuS;
  const idleMain = idleEnd.mainS - idleStart.mainS;
  const runCpu = after.cpuS - before.cpuS;
  const runMain = after.mainS - before.mainS;
  const fpingCpu = cpuOf(fpingStat);
  const share = (cpuS) => Math.round((cpuS / (runMs / 1000)) * 1000) / 10; // percent of one core
  const result = {
    targets: targets.length,
    seconds: runMs / 1000,
    results,
    timeouts,
    targetsReporting: targets.filter((t) => (times[t] ?? []).length > 0).length,
    program: {
      cpuPercentOfCore: share(runCpu - idleCpu),
      mainThreadPercent: share(runMain - idleMain),
      otherThreadsPercent: share(runCpu - runMain - (idleCpu - idleMain)),
      idleCpuPercent: share(idleCpu),
      rssKiB: after.rssKiB,
      rssGrowthKiB: after.rssKiB - before.rssKiB,
      threads: after.threads,
    },
    fping: { cpuPercentOfCore: share(fpingCpu), rssKiB: fpingRssKiB },
    cpuRatio: fpingCpu > 0 ? Math.round(((runCpu - idleCpu) / fpingCpu) * 10) / 10 : null,
    intervalMs: {
      p50: Math.round(percentile(gaps, 50) * 10) / 10,
      p99: Math.round(percentile(gaps, 99) * 10) / 10,
      min: Math.round(gaps[0] * 10) / 10,
      max: Math.round(gaps[gaps.length - 1] * 10) / 10,
      samples: gaps.length,
    },
  };
  writeFileSync(outFile, JSON.stringify(result, null, 2));
  console.log(JSON.stringify(result, null, 2));
} finally {
  await app.stop();
}
