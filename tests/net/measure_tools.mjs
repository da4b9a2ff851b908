// The measuring half of measure_tools.sh: drives the real program through
// its bridge inside the scanner's namespace, prints a table and writes the
// raw numbers to the file given.
//
// A trace is timed in the page from the answer of "traceroute_start" to its
// last hop event and to "traceroute:done" (which also waits for the hop
// names, at most 800 ms each). The system's traceroute is timed around its
// process, started from the same namespace right after, with ICMP echo (-I),
// the same probes per hop (-q) and per-probe wait (-w), numeric (-n) so it
// does no lookups. It sends the probes of many hops at once; ours are
// strictly one after the other, so the silent hop costs us its full wait.
//
// The CPU figure is the program's user plus system time from
// /proc/PID/stat over the same window, once idle and once with the traffic
// monitor running on "all" at a 1 s interval.
import { spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { startApp, sleep, waitFor, median } from '../e2e/lib/app.js';
import { programPid } from '../bench/lib/proc.mjs';

const rounds = Number(process.env.QV_MEASURE_ROUNDS ?? 3);
const probes = 3;
const waitS = 2;                 // the program's per-probe wait
const traceLimitMs = 60_000;
const cpuWindowMs = 30_000;
const clockTicksPerSecond = 100; // USER_HZ of /proc/PID/stat
const settleMs = 1000;
const paths = [
  { name: 'three hops', target: '10.80.0.5' },
  { name: 'three hops, silent hop 2', target: '10.80.0.6' },
];


function cpuSeconds(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / clockTicksPerSecond;  // utime, stime
}

// Once per page: every later trace resets only the record.
async function listenForTraces(browser) {
  await browser.executeAsync((done) => {
    window.__measure = { events: [] };
    Promise.all(['traceroute:hop', 'traceroute:name', 'traceroute:done'].map((name) =>
      window.__quorvel.listen(name, (event) => window.__measure.events.push({ ...event, at: performance.now() }))))
      .then(() => done());
  });
}

async function ourTrace(browser, target) {
  await browser.execute(() => { window.__measure = { events: [] }; });
  const started = await browser.executeAsync((args, done) => {
    window.__quorvel.invoke('traceroute_start', { args }).then(
      (id) => { window.__measure.id = id; window.__measure.answeredAt = performance.now(); done({ ok: true, id }); },
      (error) => done({ ok: false, text: String(error) }));
  }, { target, maxHops: 30, probesPerHop: probes });
  if (!started.ok) throw new Error(`traceroute_start: ${started.text}`);
  await waitFor(() => browser.execute(() => window.__measure.events.some(
    (e) => e.event === 'traceroute:done' && e.payload.taskId === window.__measure.id)), { timeoutMs: traceLimitMs, what: 'the trace' });
  return browser.execute(() => {
    const { events, id, answeredAt } = window.__measure;
    const own = events.filter((e) => e.payload.taskId === id);
    const hops = own.filter((e) => e.event === 'traceroute:hop');
    const done = own.find((e) => e.event === 'traceroute:done');
    return {
      hops: hops.map((e) => e.payload.hop.ip),
      lastHopMs: hops.length ? hops[hops.length - 1].at - answeredAt : null,
      doneMs: done.at - answeredAt,
      message: done.payload.message,
    };
  });
}

function systemTrace(target) {
  const start = process.hrtime.bigint();
  const run = spawnSync('traceroute', ['-I', '-n', '-q', String(probes), '-w', String(waitS), target], {
    encoding: 'utf8', timeout: traceLimitMs,
  });
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  if (run.status !== 0) throw new Error(`traceroute failed: ${run.stderr}`);
  const hops = run.stdout.split('\n').slice(1).filter(Boolean).map((line) => line.trim().split(/\s+/)[1]);
  return { ms, hops };
}

const outFile = process.argv[2];
const app = await startApp();
const results = { traces: [], cpu: null };
try {
  const { browser } = app;
  await browser.pause(1000);
  await listenForTraces(browser);
  for (const path of paths) {
    for (let round = 0; round < rounds; ++round) {
      const ours = await ourTrace(browser, path.target);
      await sleep(settleMs);
      const system = systemTrace(path.target);
      results.traces.push({ path: path.name, round, ours, system });
      await sleep(settleMs);
    }
  }

  const pid = programPid();
  const idleStart = cpuSeconds(pid);
  await sleep(cpuWindowMs);
  const idle = cpuSeconds(pid) - idleStart;
  const started = await browser.executeAsync((done) => {
    window.__quorvel.invoke('traffic_start', { args: { interface: 'all', intervalSecs: 1 } }).then(
      (id) => done({ ok: true, id }), (error) => done({ ok: false, text: String(error) }));
  });
  if (!started.ok) throw new Error(`traffic_start: ${started.text}`);
  const busyStart = cpuSeconds(pid);
  await sleep(cpuWindowMs);
  const busy = cpuSeconds(pid) - busyStart;
  await browser.executeAsync((done) => { window.__quorvel.invoke('traffic_stop', {}).then(done, done); });
  results.cpu = { windowS: cpuWindowMs / 1000, idleS: idle, monitorS: busy };
} finally {
  await app.stop();
}
writeFileSync(outFile, JSON.stringify(results, null, 2));

console.log('| path | ours: last hop ms | ours: done ms | traceroute -I ms | ratio (done / traceroute) | hops |');
console.log('|---|---|---|---|---|---|');
for (const path of paths) {
  const rows = results.traces.filter((t) => t.path === path.name);
  const ourDone = median(rows.map((r) => r.ours.doneMs));
  const ourLast = median(rows.map((r) => r.ours.lastHopMs));
  const theirs = median(rows.map((r) => r.system.ms));
  console.log(`| ${path.name} | ${ourLast.toFixed(0)} | ${ourDone.toFixed(0)} | ${theirs.toFixed(0)} | ${(ourDone / theirs).toFixed(2)} | ${rows[0].ours.hops.join(' ')} / ${rows[0].system.hops.join(' ')} |`);
}
const { windowS, idleS, monitorS } = results.cpu;
console.log(`\ntraffic monitor at 1 s: program CPU ${monitorS.toFixed(2)} s in ${windowS} s (idle ${idleS.toFixed(2)} s), ` +
  `${(100 * (monitorS - idleS) / windowS).toFixed(3)} % of one core for the monitor`);
