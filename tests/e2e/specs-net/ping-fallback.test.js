// The ping view when no ICMP socket can be had: the program runs without the
// capability for raw sockets, and the scanner's namespace refuses datagram
// ICMP sockets to every group. An ICMP run then probes by TCP connect and the
// view says so. The namespace's setting is put back after the test.
//
// Runs inside the scanner's namespace (tests/net/run.sh).
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { downloaded, invoke, waitFor } from '../lib/app.js';
import { useApp } from '../lib/suite.js';
import { allowScreenshots, click, inBothLanguages, openView, pinSystemAppearance, saveShot, texts } from '../lib/ui.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const web = '10.77.0.10'; // QV_WEB_IP
const pingGroups = '/proc/sys/net/ipv4/ping_group_range';
const sampleLimitMs = 15_000;

allowScreenshots();
pinSystemAppearance();

describe('the ping view without ICMP', () => {
  let groups;
  const app = useApp({
    env: { QUORVEL_BIN: path.join(here, '..', 'lib', 'without-raw-icmp.sh'), QUORVEL_REAL_BIN: process.env.QUORVEL_BIN },
    setUp() {
      groups = readFileSync(pingGroups, 'utf8').trim();
      writeFileSync(pingGroups, '1 0'); // no group may open a datagram ICMP socket
    },
    tearDown() {
      if (groups !== undefined) writeFileSync(pingGroups, groups);
    },
  });

  it('probes by TCP, says so in a banner, and marks the samples as fallback', async () => {
    const { browser, home } = app;
    const saved = await invoke(browser, 'set_ping_targets', { targets: [web] });
    assert.equal(saved.ok, true, saved.text);
    await openView(browser, '/ping');
    await waitFor(async () => (await texts(browser, '[data-testid="ping-target-name"]'))[0] === web, { what: 'the target' });
    assert.deepEqual(await texts(browser, '[data-testid="ping-fallback"]'), []);
    await click(browser, '[data-testid="ping-start"]');
    const banner = await waitFor(async () => (await texts(browser, '[data-testid="ping-fallback"]'))[0],
      { timeoutMs: sampleLimitMs, what: 'the fallback banner' });
    assert.equal(banner, 'ICMP is not available; probing over TCP instead');
    assert.deepEqual(await texts(browser, '[data-testid="ping-detail-mode"]'), ['TCP 443']);
    await inBothLanguages(browser, (lang) => saveShot(browser, `ping-fallback-light-${lang}`));

    await click(browser, '[data-testid="ping-export-history"]');
    const log = await downloaded(home, /^quorvel-ping-log-10\.77\.0\.10-\d+\.csv$/, (text) => text.includes('\n'));
    const rows = log.text.trim().split('\n').slice(1).map((line) => line.replace(/\r$/, '').split(','));
    assert.ok(rows.length >= 1);
    for (const row of rows) assert.deepEqual([row[4], row[5], row[8]], ['tcp', 'yes', '443']);
    await click(browser, '[data-testid="ping-stop"]');
  });
});
