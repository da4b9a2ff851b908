// The measuring half of ping_view_cpu.sh: for each target count, starts the
// real program, lists that many targets, opens the ping view and starts the
// monitor from it at a 1 s interval while fping -l -p 1000 pings the same
// targets in the same run. CPU is that of the whole program: the main
// process and every process it started (the web view's). An idle stretch of
// the open view before the start gives what the window costs by itself.
// Runs inside the scanner's namespace under a display and a session bus.
//
//   ping_view_cpu.mjs FIRST COUNTS SECONDS OUT.json   (COUNTS: "8,32,128")
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { invoke, sleep, startApp, waitFor } from '../e2e/lib/app.js';
import { click, texts, windowShown } from '../e2e/lib/ui.js';
import { cpuByPid, programPid, tree } from './lib/proc.mjs';

const fpingPeriodMs = 1000;
const settleMs = 2000;
const idleMs = 10_000;

const [first, counts, seconds, outFile] = process.argv.slice(2);
const runMs = Number(seconds) * 1000;
const [a, b, c, d] = first.split('.').map(Number);

const sumOver = (later, earlier) => [...later].reduce((sum, [pid, cpu]) => sum + cpu - (earlier.get(pid) ?? 0), 0);
const share = (cpuS, ms) => Math.round((cpuS / (ms / 1000)) * 1000) / 10; // percent of one core

async function measure(count) {
  const targets = Array.from({ length: count }, (_, i) => `${a}.${b}.${c}.${d + i}`);
  const app = await startApp();
  const { browser } = app;
  try {
    await windowShown(browser);
    const listed = await invoke(browser, 'set_ping_targets', { targets });
    if (!listed.ok) throw new Error(`set_ping_targets refused: ${listed.text}`);
    await click(browser, 'header.titlebar .tabs .tab:nth-child(2)');
    await waitFor(async () => (await texts(browser, '[data-testid="ping-target-name"]')).length === count,
      { what: `${count} targets in the view` });
    const pid = programPid();
    await sleep(settleMs);
    const pids = tree(pid);
    const idleStart = cpuByPid(pids);
    await sleep(idleMs);
    const idleEnd = cpuByPid(pids);

    const fping = spawn('fping', ['-l', '-q', '-p', String(fpingPeriodMs), ...targets], { stdio: 'ignore' });
    const before = cpuByPid(tree(pid));
    await click(browser, '[data-testid="ping-start"]');
    await sleep(runMs);
    const after = cpuByPid(tree(pid));
    const fpingCpu = cpuByPid([fping.pid]).get(fping.pid) ?? 0;
    fping.kill('SIGINT');
    await click(browser, '[data-testid="ping-stop"]');
    const rtts = await texts(browser, '[data-testid="ping-target-rtt"]');

    const total = sumOver(after, before);
    const mainOnly = (after.get(pid) ?? 0) - (before.get(pid) ?? 0);
    return {
      targets: count,
      seconds: runMs / 1000,
      processes: after.size,
      programPercent: share(total, runMs),
      mainProcessPercent: share(mainOnly, runMs),
      otherProcessesPercent: share(total - mainOnly, runMs),
      idleViewPercent: share(sumOver(idleEnd, idleStart), idleMs),
      fpingPercent: share(fpingCpu, runMs),
      ratio: fpingCpu > 0 ? Math.round((total / fpingCpu) * 10) / 10 : null,
      targetsWithRtt: rtts.filter((text) => text !== '—').length,
    };
  } finally {
    await app.stop();
  }
}

const results = [];
for (const count of counts.split(',').map(Number)) results.push(await measure(count));
writeFileSync(outFile, JSON.stringify(results, null, 2));
