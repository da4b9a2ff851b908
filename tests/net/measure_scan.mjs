// The measuring half of measure_scan.sh: drives the real program through its
// bridge and times its scans. Three modes:
//
//   measure_scan.mjs sweep OUT.json   scans of the whole LAN with the front
//                                     end's defaults and with the fastest
//                                     arguments, each round also timing the
//                                     system's nmap host discovery
//   measure_scan.mjs big OUT.json     one "1-1024" scan of the many-address
//                                     host, with the program's peak memory
//                                     and CPU time around it
//   measure_scan.mjs table SWEEP.json BIG.json   prints the table of the
//                                     files that exist
//
// sweep and big run inside the scanner's namespace (under a display and a
// session bus, like the end-to-end specs); table reads files only.
//
// Times are taken in the page (performance.now) from the answer of
// "probe_start", so the driver's round trips do not count. The sweep ends
// with the last phase-1 progress event. The hosts the sweep found are those
// first reported without a MAC: the neighbour step's hosts come with theirs,
// and the sweep reports the host of its last address only after its last
// progress event, so counting up to that event would miss it.
//
// What can fool the sweep times: the kernel's address resolution outlives a
// scan. Right after another scan (or nmap) has probed the dead addresses,
// their entries are still resolving, and a probe of one then fails with
// "host unreachable" as soon as that resolution gives up, before its own
// timeout: such a sweep ends under the bound. The first round runs on a
// fresh bed.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { startApp, sleep, waitFor, median } from '../e2e/lib/app.js';
import { programPid } from '../bench/lib/proc.mjs';

const lanRange = '10.77.0.0/24';
const lanSize = 254;
const bigRange = '10.77.0.100-10.77.0.199';
const bigSize = 100;
const rounds = Number(process.env.QV_MEASURE_ROUNDS ?? 3);
const scanLimitMs = 120_000;     // any one scan
const nmapLimitMs = 120_000;     // any one nmap run
const afterDoneMs = 300;         // events after probe:done would show here
const settleMs = 1000;           // between runs: the previous scan's sockets close
const clockTicksPerSecond = 100; // USER_HZ of /proc/PID/stat on Linux
const perfStopLimitMs = 10_000;  // perf writing its file after SIGINT
const exitLimitMs = 10_000;      // the program ending after its driver
const maxPermits = 128;
const minAttemptMs = 200;

const probeEvents = ['probe:host', 'probe:ports', 'probe:progress', 'probe:error', 'probe:done'];

const defaults = {
  range: lanRange,
  scanPorts: true,
  portPreset: 'common',
  timeoutMs: 1000,
  concurrency: 64,
  discoveryMethod: 'auto',
  allowPublic: false,
};
const fastest = { ...defaults, timeoutMs: 200, concurrency: 128 };
const big = { ...defaults, range: bigRange, portPreset: '1-1024', timeoutMs: 200, concurrency: 128 };

// ---------------------------------------------------------------- the program


/** VmHWM and VmRSS in KiB, user and system CPU in seconds, thread count. */
function processSample(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kib = (key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(status)[1]);
  // Fields after the command name, which is in parentheses and may hold blanks.
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const utime = Number(fields[11]);
  const stime = Number(fields[12]);
  return {
    hwmKiB: kib('VmHWM'),
    rssKiB: kib('VmRSS'),
    threads: Number(/^Threads:\s+(\d+)/m.exec(status)[1]),
    userS: utime / clockTicksPerSecond,
    systemS: stime / clockTicksPerSecond,
    cpuS: (utime + stime) / clockTicksPerSecond,
  };
}

/** CPU seconds of each thread, by thread id. */
function threadCpu(pid) {
  const byThread = {};
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    try {
      const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      byThread[tid] = (Number(fields[11]) + Number(fields[12])) / clockTicksPerSecond;
    } catch {
      // the thread ended meanwhile
    }
  }
  return byThread;
}

/**
 * Starts `perf record` on the program when QV_MEASURE_PERF names an output
 * file; answers a function that stops it.
 */
function startPerf(pid) {
  const file = process.env.QV_MEASURE_PERF;
  if (!file) return () => {};
  const perf = spawn('perf', ['record', '-q', '-g', '-F', '999', '-p', String(pid), '-o', file], { stdio: 'inherit' });
  return async () => {
    perf.kill('SIGINT');
    await Promise.race([new Promise((resolve) => perf.once('exit', resolve)), sleep(perfStopLimitMs)]);
  };
}

/**
 * One scan to its end, timed in the page. Answers the times relative to the
 * probe_start answer, the hosts found by the sweep, and the event counts.
 */
async function timedScan(browser, args) {
  const started = await browser.executeAsync((scanArgs, names, done) => {
    for (const stop of window.__measureStops ?? []) stop();
    const run = { events: [], answeredAt: null };
    window.__measure = run;
    Promise.all(names.map((name) =>
      window.__quorvel.listen(name, (event) => run.events.push({ ...event, at: performance.now() }))))
      .then((stops) => {
        window.__measureStops = stops;
        run.calledAt = performance.now();
        return window.__quorvel.invoke('probe_start', { args: scanArgs });
      })
      .then((taskId) => {
        run.answeredAt = performance.now();
        done({ ok: true, taskId });
      }, (error) => done({ ok: false, text: String(error) }));
  }, args, probeEvents);
  if (!started.ok) throw new Error(`probe_start refused: ${started.text}`);

  await waitFor(() => browser.execute(() => window.__measure.events.some((e) => e.event === 'probe:done')), {
    timeoutMs: scanLimitMs,
    what: `probe:done of ${started.taskId}`,
  });
  await sleep(afterDoneMs);
  // Reduced in the page: the big scan's events need not cross the driver.
  const summary = await browser.execute((taskId) => {
    const { events, answeredAt, calledAt } = window.__measure;
    const since = (at) => Math.round((at - answeredAt) * 10) / 10;
    const doneAt = events.findIndex((e) => e.event === 'probe:done');
    const lastSweep = events.findLastIndex((e) => e.event === 'probe:progress' && e.payload.phase === 1);
    // A host the sweep found is first reported without a MAC (the host of
    // its last address only after the last progress event); one taken from
    // the neighbour table comes with its MAC.
    const firstReports = new Map();
    for (const e of events) {
      if (e.event === 'probe:host' && !firstReports.has(e.payload.host.ip)) firstReports.set(e.payload.host.ip, e.payload.host);
    }
    const ports = events.filter((e) => e.event === 'probe:ports');
    return {
      taskId,
      answerMs: Math.round((answeredAt - calledAt) * 10) / 10,
      doneMs: since(events[doneAt].at),
      sweepEndMs: lastSweep >= 0 ? since(events[lastSweep].at) : null,
      sweepEvents: events.filter((e) => e.event === 'probe:progress' && e.payload.phase === 1).length,
      liveBySweep: [...firstReports.values()].filter((host) => host.mac === null).length,
      hosts: firstReports.size,
      portsEvents: ports.length,
      openPorts: ports.reduce((sum, e) => sum + e.payload.openPorts.length, 0),
      errors: events.filter((e) => e.event === 'probe:error').map((e) => e.payload.message),
      cancelled: events[doneAt].payload.cancelled,
      afterDone: events.length - 1 - doneAt,
      foreign: events.filter((e) => e.payload.taskId !== taskId).length,
    };
  }, started.taskId);
  return summary;
}

function scanBound(args, liveBySweep, size) {
  const permits = Math.max(1, Math.min(args.concurrency, maxPermits));
  const attemptMs = Math.max(args.timeoutMs, minAttemptMs);
  return Math.ceil((3 * (size - liveBySweep)) / permits) * attemptMs;
}

/** One nmap run: wall time, its own "scanned in" time and the hosts up. */
function timedNmap(extra) {
  const args = ['-sn', '--unprivileged', ...extra, lanRange];
  const start = process.hrtime.bigint();
  const run = spawnSync('nmap', args, { encoding: 'utf8', timeout: nmapLimitMs });
  const wallMs = Number(process.hrtime.bigint() - start) / 1e6;
  const summary = /\((\d+) hosts? up\) scanned in ([\d.]+) seconds/.exec(run.stdout ?? '');
  if (run.status !== 0 || !summary) throw new Error(`nmap ${args.join(' ')} failed: ${run.stderr} ${run.stdout}`);
  return { command: `nmap ${args.join(' ')}`, wallMs: Math.round(wallMs), ownMs: Number(summary[2]) * 1000, up: Number(summary[1]) };
}

// ---------------------------------------------------------------- modes

/**
 * Ends the program and removes its home. The driver's exit does not wait for
 * the program, which may still write its cache and the launcher its exit
 * status after the helper removed the home: the home goes again once the
 * status is there.
 */
async function stopApp(app) {
  await app.stop();
  await waitFor(() => app.status() !== null, { timeoutMs: exitLimitMs, what: 'the program to exit' }).catch(() => {});
  rmSync(app.home, { recursive: true, force: true });
}

async function measureSweep(out) {
  const app = await startApp();
  const results = { defaults: [], fastest: [], nmap: [], nmapT5: [] };
  try {
    const pid = programPid();
    for (let round = 0; round < rounds; ++round) {
      for (const [name, args] of [['defaults', defaults], ['fastest', fastest]]) {
        const before = processSample(pid);
        const scan = await timedScan(app.browser, args);
        const after = processSample(pid);
        scan.cpuS = Math.round((after.cpuS - before.cpuS) * 100) / 100;
        scan.boundMs = scanBound(args, scan.liveBySweep, lanSize);
        results[name].push(scan);
        console.error(`# ${name} round ${round + 1}: ${JSON.stringify(scan)}`);
        await sleep(settleMs);
      }
      for (const [name, extra] of [['nmap', []], ['nmapT5', ['-T5']]]) {
        const run = timedNmap(extra);
        results[name].push(run);
        console.error(`# ${name} round ${round + 1}: ${JSON.stringify(run)}`);
        await sleep(settleMs);
      }
    }
    results.final = processSample(pid);
  } finally {
    await stopApp(app);
  }
  writeFileSync(out, JSON.stringify({ args: { defaults, fastest }, ...results }, null, 2));
}

async function measureBig(out) {
  const app = await startApp();
  try {
    const pid = programPid();
    // The page has loaded and settled: what the program holds before any scan.
    await sleep(settleMs);
    const before = processSample(pid);
    const threadsBefore = threadCpu(pid);
    const stopPerf = startPerf(pid);
    const scan = await timedScan(app.browser, big);
    await stopPerf();
    const after = processSample(pid);
    const threadsAfter = threadCpu(pid);
    scan.boundMs = scanBound(big, scan.liveBySweep, bigSize);
    // The busiest threads' share of the scan's CPU time, busiest first.
    const threads = Object.entries(threadsAfter)
      .map(([tid, cpu]) => Math.round((cpu - (threadsBefore[tid] ?? 0)) * 100) / 100)
      .filter((cpu) => cpu >= 0.1)
      .sort((a, b) => b - a);
    const result = {
      args: big, before, after, scan, threads,
      cpuS: Math.round((after.cpuS - before.cpuS) * 100) / 100,
      userS: Math.round((after.userS - before.userS) * 100) / 100,
      systemS: Math.round((after.systemS - before.systemS) * 100) / 100,
    };
    console.error(`# big: ${JSON.stringify(result)}`);
    writeFileSync(out, JSON.stringify(result, null, 2));
  } finally {
    await stopApp(app);
  }
}

// ---------------------------------------------------------------- the table

const spread = (values, unit = 'ms') => {
  const shown = (v) => (unit === 's' ? (v / 1000).toFixed(2) : String(Math.round(v)));
  return `${shown(median(values))} (${shown(Math.min(...values))}-${shown(Math.max(...values))})`;
};
const mib = (kib) => (kib / 1024).toFixed(1);

function printTable(sweepFile, bigFile) {
  if (existsSync(sweepFile)) printSweep(JSON.parse(readFileSync(sweepFile, 'utf8')));
  if (existsSync(bigFile)) printBig(JSON.parse(readFileSync(bigFile, 'utf8')));
}

function printSweep(sweep) {
  const rows = [];
  const row = (...cells) => rows.push(cells);
  row('case', 'scan s median (range)', 'sweep end s', 'bound s', 'live/sweep', 'hosts', 'ports ev', 'cpu s');
  for (const name of ['defaults', 'fastest']) {
    const runs = sweep[name];
    const a = sweep.args[name];
    row(`${name} (t=${a.timeoutMs} c=${a.concurrency})`,
      spread(runs.map((r) => r.doneMs), 's'),
      spread(runs.map((r) => r.sweepEndMs), 's'),
      [...new Set(runs.map((r) => (r.boundMs / 1000).toFixed(2)))].join('/'),
      [...new Set(runs.map((r) => r.liveBySweep))].join('/'),
      [...new Set(runs.map((r) => r.hosts))].join('/'),
      [...new Set(runs.map((r) => r.portsEvents))].join('/'),
      spread(runs.map((r) => r.cpuS * 1000), 's'));
  }
  for (const name of ['nmap', 'nmapT5']) {
    const runs = sweep[name];
    if (!runs.length) continue;
    row(runs[0].command.replace(` ${lanRange}`, ''),
      spread(runs.map((r) => r.wallMs), 's'), '-', '-',
      [...new Set(runs.map((r) => r.up))].join('/'), '-', '-', '-');
  }
  const widths = rows[0].map((_, i) => Math.max(...rows.map((r) => String(r[i]).length)));
  const print = (r) => console.log(r.map((c, i) => String(c).padEnd(widths[i])).join(' | '));
  console.log(`Range ${lanRange} (${lanSize} addresses), ${sweep.defaults.length} runs each; times from the probe_start answer`);
  print(rows[0]);
  console.log(widths.map((w) => '-'.repeat(w)).join('-|-'));
  rows.slice(1).forEach(print);
  console.log('per run (scan/sweep end s):');
  for (const name of ['defaults', 'fastest']) {
    console.log(`  ${name}: ${sweep[name].map((r) => `${(r.doneMs / 1000).toFixed(2)}/${(r.sweepEndMs / 1000).toFixed(2)}`).join('  ')}`);
  }
  for (const name of ['nmap', 'nmapT5']) {
    console.log(`  ${name}: ${sweep[name].map((r) => `${(r.wallMs / 1000).toFixed(2)} (own ${(r.ownMs / 1000).toFixed(2)})`).join('  ')}`);
  }
  const odd = ['defaults', 'fastest'].flatMap((name) => sweep[name]
    .filter((r) => r.errors.length || r.cancelled || r.afterDone || r.foreign)
    .map((r) => `${name} ${r.taskId}: ${JSON.stringify(r)}`));
  if (odd.length) console.log(`odd runs:\n  ${odd.join('\n  ')}`);
  console.log('');
}

function printBig(b) {
  console.log(`Big scan: ${b.args.range} (${bigSize} live addresses), portPreset "${b.args.portPreset}", ` +
    `timeoutMs ${b.args.timeoutMs}, concurrency ${b.args.concurrency}`);
  console.log(`  VmHWM before ${mib(b.before.hwmKiB)} MiB, after ${mib(b.after.hwmKiB)} MiB ` +
    `(VmRSS before ${mib(b.before.rssKiB)}, after ${mib(b.after.rssKiB)} MiB)`);
  console.log(`  scan ${(b.scan.doneMs / 1000).toFixed(2)} s, sweep end ${(b.scan.sweepEndMs / 1000).toFixed(2)} s ` +
    `(bound ${(b.scan.boundMs / 1000).toFixed(2)} s), live by sweep ${b.scan.liveBySweep}, hosts ${b.scan.hosts}`);
  console.log(`  probe:ports events ${b.scan.portsEvents}, open ports ${b.scan.openPorts}, ` +
    `errors ${b.scan.errors.length}, cancelled ${b.scan.cancelled}`);
  console.log(`  CPU ${b.cpuS.toFixed(2)} s (user ${b.userS.toFixed(2)}, system ${b.systemS.toFixed(2)}), ` +
    `threads ${b.after.threads}, ${b.threads.length} of them over 0.1 s: ${b.threads.map((c) => c.toFixed(1)).join(' ')}`);
}

const [mode, ...files] = process.argv.slice(2);
if (mode === 'sweep') await measureSweep(files[0]);
else if (mode === 'big') await measureBig(files[0]);
else if (mode === 'table') printTable(files[0], files[1]);
else {
  console.error('usage: measure_scan.mjs sweep OUT.json | big OUT.json | table SWEEP.json BIG.json');
  process.exit(2);
}
