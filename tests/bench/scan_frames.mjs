// The measuring half of scan_frames.sh: in the real program, types the range
// of the many-address host into the scan view, starts the scan and records
// every animation frame of the page until the scan has ended; before that,
// an idle stretch of the same view gives the floor. Runs inside the
// scanner's namespace under a display and a session bus.
//
//   scan_frames.mjs RANGE HOSTS OUT.json
import { writeFileSync } from 'node:fs';
import { startApp, sleep, waitFor } from '../e2e/lib/app.js';
import { click, typeInto, windowShown } from '../e2e/lib/ui.js';

const idleMs = 3000;
const scanLimitMs = 120_000;
const goalGapMs = 50;

const [range, hosts, outFile] = process.argv.slice(2);

/** Starts recording frame times in the page. */
function recordFrames(browser) {
  return browser.execute(() => {
    window.__frames = [];
    window.__framesOn = true;
    const tick = (now) => {
      window.__frames.push(now);
      if (window.__framesOn) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
}

/** Stops recording; the gaps between frames, in ms. */
async function frameGaps(browser) {
  const frames = await browser.execute(() => {
    window.__framesOn = false;
    return window.__frames;
  });
  const gaps = [];
  for (let i = 1; i < frames.length; ++i) gaps.push(frames[i] - frames[i - 1]);
  // Where the long gaps ended, in ms from the first frame.
  gaps.longAt = [];
  for (let i = 1; i < frames.length; ++i) if (gaps[i - 1] > goalGapMs) gaps.longAt.push(Math.round(frames[i] - frames[0]));
  return gaps;
}

function summary(gaps) {
  const sorted = [...gaps].sort((a, b) => a - b);
  const at = (p) => sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))] ?? null;
  const round = (value) => (value === null ? null : Math.round(value * 10) / 10);
  return {
    frames: gaps.length,
    p50: round(at(50)),
    p99: round(at(99)),
    worst: round(sorted[sorted.length - 1] ?? null),
    over50: gaps.filter((gap) => gap > goalGapMs).length,
    longGapsEndedAtMs: gaps.longAt,
  };
}

const app = await startApp();
const { browser } = app;
try {
  await windowShown(browser);
  await click(browser, 'header.titlebar .tabs .tab:first-child');
  await typeInto(browser, '[data-testid="scan-range"]', range);
  const ports = await browser.$('.form .check input[type="checkbox"]');
  if (await ports.isSelected()) await ports.click();

  await recordFrames(browser);
  await sleep(idleMs);
  const idle = summary(await frameGaps(browser));

  await recordFrames(browser);
  const started = Date.now();
  await click(browser, '[data-testid="scan-start"]');
  await waitFor(async () => {
    const stop = await browser.$('[data-testid="scan-stop"]');
    return Date.now() - started > 1000 && !(await stop.isEnabled());
  }, { timeoutMs: scanLimitMs, what: 'the scan to end' });
  const scanMs = Date.now() - started;
  const scan = summary(await frameGaps(browser));
  const shown = await browser.execute(() => document.querySelector('.results [role="tab"]')?.textContent?.trim() ?? '');

  const result = { range, hostsInRange: Number(hosts), hostsTab: shown, scanMs, idle, scan };
  writeFileSync(outFile, JSON.stringify(result, null, 2));
} finally {
  await app.stop();
}
