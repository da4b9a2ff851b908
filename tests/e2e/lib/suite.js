// The program's lifetime around the tests: one run for the tests of a
// describe block (useApp), one run inside a single test (withApp), and a
// home that several runs share (useHome).
import { after, before } from 'node:test';
import { rmSync } from 'node:fs';
import { makeHome, startApp } from './app.js';
import { windowShown } from './ui.js';

/**
 * One program for the tests of the describe block this is called in. Before
 * the first test: `setUp()`, the start (with `home` and `env` as startApp
 * takes them, or as setUp answers them), the window shown unless `shown` is
 * false, then `ready(app)`.
 * After the last: `tearDown(app)`, and the program stopped and its home
 * removed whatever tearDown did. Answers a handle on the running program:
 * its browser, home, status() and stderr(), and restart(), which stops it
 * and starts it again on the same home.
 */
export function useApp({ setUp, ready, tearDown, shown = true, ...start } = {}) {
  let app = null;
  let options = start;
  const launch = async (home) => {
    app = await startApp({ ...options, home });
    if (shown) await windowShown(app.browser);
  };
  const handle = {
    get browser() {
      return app.browser;
    },
    get home() {
      return app.home;
    },
    status: () => app.status(),
    stderr: () => app.stderr(),
    async restart() {
      const { home } = app;
      await app.stop({ keepHome: true });
      await launch(home);
    },
  };
  before(async () => {
    options = { ...start, ...(await setUp?.()) };
    await launch(options.home);
    await ready?.(handle);
  });
  after(async () => {
    try {
      await tearDown?.(handle);
    } finally {
      await app?.stop();
    }
  });
  return handle;
}

/**
 * Starts the program (options as startApp takes them), waits for its window
 * unless `shown` is false, runs `body(app)` and stops the program whatever
 * happened; a home that was given is kept for the next run, a fresh one goes.
 * Answers what body answers.
 */
export async function withApp({ shown = true, ...start }, body) {
  const app = await startApp(start);
  try {
    if (shown) await windowShown(app.browser);
    return await body(app);
  } finally {
    await app.stop({ keepHome: start.home !== undefined });
  }
}

/** A test home for the runs of one describe block, removed after its last test. */
export function useHome() {
  const home = makeHome();
  after(() => rmSync(home, { recursive: true, force: true }));
  return home;
}
