// The one-shot tool views in the test LAN, driven like a user: a DNS
// question to the oneshot host's unbound (its answer compared with dig's),
// an HTTP probe through a redirect chain and of a missing page on its nginx,
// a small download and upload, and a Wake-on-LAN packet that the listener
// in the oneshot namespace must receive. Each view, filled, is photographed
// in both themes and both languages into lib/ui.js's shotsDir.
//
// Runs inside the scanner's namespace (tests/net/run.sh); the peers are
// those of tests/net/bed.d/oneshot.*.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { waitFor } from '../lib/app.js';
import { useApp } from '../lib/suite.js';
import {
  allowScreenshots,
  click,
  openView,
  pinSystemAppearance,
  shotsInBothThemes,
  texts,
  typeInto,
} from '../lib/ui.js';

const host = '10.77.0.53';          // QV_ONESHOT_IP
const zone = 'oneshot.test';        // QV_ONESHOT_ZONE
const broadcast = '10.77.0.255';    // QV_LAN_BROADCAST
const scanner = '10.77.0.2';        // QV_SCANNER_IP
const mac = '02:00:00:00:00:53';
const mib = 1024 * 1024;
const toolLimitMs = 20_000;
const minContrast = 4.5;

const stateDir = path.join(process.env.TMPDIR ?? '/tmp', `quorvel-net-${process.env.QV_NET_ID}`);
const wolLog = path.join(stateDir, 'oneshot-wol.log');

allowScreenshots();
pinSystemAppearance();

/** What dig says the oneshot host answers, one record a line (-r: no ~/.digrc). */
function dig(name, type) {
  return execFileSync('dig', ['-r', '+short', '+time=2', '+tries=1', `@${host}`, name, type], { encoding: 'utf8' })
    .split('\n')
    .filter((line) => line !== '');
}

function wolLines() {
  return existsSync(wolLog) ? readFileSync(wolLog, 'utf8').split('\n').filter((line) => line !== '') : [];
}

/** Waits until `selector` shows texts that `check` accepts; answers them. */
function shown(browser, selector, check, what) {
  return waitFor(async () => {
    const found = await texts(browser, selector);
    return check(found) && found;
  }, { timeoutMs: toolLimitMs, what });
}

describe('the one-shot tool views against the test LAN', () => {
  const app = useApp();

  it('answers a DNS question with the server\'s records, a CNAME chain in order', async (t) => {
    const { browser } = app;
    await openView(browser, '/dns');
    await typeInto(browser, '[data-testid="dns-name"]', `alias.${zone}`);
    await (await browser.$('[data-testid="dns-type"]')).selectByAttribute('value', 'A');
    await typeInto(browser, '[data-testid="dns-server"]', host);
    await click(browser, '[data-testid="dns-submit"]');
    const records = await shown(browser, '[data-testid="dns-records"] li', (found) => found.length > 0, 'the records');
    assert.deepEqual(records, dig(`alias.${zone}`, 'A'));
    assert.deepEqual(records, [`chain.${zone}.`, `www.${zone}.`, host]);
    assert.match((await texts(browser, '[data-testid="dns-ttl"]'))[0], /\b300\b/);
    assert.match((await texts(browser, '[data-testid="dns-latency"]'))[0], /\d+ ms/);

    // An invalid byte of a TXT string shows as U+FFFD, as text.
    await typeInto(browser, '[data-testid="dns-name"]', `badtxt.${zone}`);
    await (await browser.$('[data-testid="dns-type"]')).selectByAttribute('value', 'TXT');
    await click(browser, '[data-testid="dns-submit"]');
    assert.deepEqual(
      await shown(browser, '[data-testid="dns-records"] li', (found) => found[0]?.startsWith('caf'), 'the TXT record'),
      ['café \ufffdbad'],
    );

    // A host name as server is refused before any question goes out.
    await typeInto(browser, '[data-testid="dns-server"]', `ns1.${zone}`);
    await click(browser, '[data-testid="dns-submit"]');
    assert.deepEqual(await shown(browser, '[data-testid="dns-error"]', (found) => found.length === 1, 'the error'),
      ['invalid server: invalid socket address syntax']);
    assert.deepEqual(await shotsInBothThemes(browser, t, 'dns-lan', minContrast), [], `texts below a contrast of ${minContrast}`);
  });

  it('probes through a redirect chain and shows an error status as a result', async (t) => {
    const { browser } = app;
    await openView(browser, '/http');
    await typeInto(browser, '[data-testid="http-url"]', `http://${host}/r3`);
    await click(browser, '[data-testid="http-submit"]');
    assert.deepEqual(await shown(browser, '[data-testid="http-final-url"]', (found) => found.length === 1, 'the final URL'),
      [`http://${host}/r0`]);
    assert.deepEqual(await texts(browser, '[data-testid="http-status"]'), ['200']);
    assert.match((await texts(browser, '[data-testid="http-ttfb"]'))[0], /\d ms$/);

    await typeInto(browser, '[data-testid="http-url"]', `http://${host}/missing`);
    await click(browser, '[data-testid="http-submit"]');
    await shown(browser, '[data-testid="http-status"]', (found) => found[0] === '404', 'the 404');
    assert.deepEqual(await texts(browser, '[data-testid="http-error"]'), []);
    assert.deepEqual(await texts(browser, '[data-testid="http-final-url"]'), [`http://${host}/missing`]);

    // HEAD of the same URL is a recent entry of its own, told apart by its
    // method; each entry keeps to one line however narrow the list is.
    await (await browser.$('[data-testid="http-method"]')).selectByAttribute('value', 'HEAD');
    await click(browser, '[data-testid="http-submit"]');
    await shown(browser, '[data-testid="http-result-method"]', (found) => found[0] === 'HEAD', 'the HEAD result');
    assert.deepEqual(await texts(browser, '[data-testid="http-history-method"]'), ['HEAD', 'GET', 'GET']);
    const lines = await browser.execute(() => [...document.querySelectorAll('[data-testid="http-history-entry"]')].map((entry) => {
      const spans = [...entry.querySelectorAll('span')].map((span) => span.getBoundingClientRect());
      return spans.every((box) => Math.abs(box.top - spans[0].top) < 4 && box.height < 24);
    }));
    assert.deepEqual(lines, [true, true, true]);
    await (await browser.$('[data-testid="http-method"]')).selectByAttribute('value', 'GET');

    // A scheme other than http and https is refused.
    await typeInto(browser, '[data-testid="http-url"]', 'file:///etc/hostname');
    await click(browser, '[data-testid="http-submit"]');
    const [error] = await shown(browser, '[data-testid="http-error"]', (found) => found.length === 1, 'the error');
    assert.match(error, /not supported/);
    assert.deepEqual(await shotsInBothThemes(browser, t, 'http-lan', minContrast), [], `texts below a contrast of ${minContrast}`);
  });

  it('runs a small download and an upload that is retried as POST', async (t) => {
    const { browser } = app;
    await openView(browser, '/bandwidth');
    await typeInto(browser, '[data-testid="bandwidth-url"]', `http://${host}/blob`);
    await (await browser.$('[data-testid="bandwidth-mode"]')).selectByAttribute('value', 'download');
    await typeInto(browser, '[data-testid="bandwidth-cap"]', '1');
    await click(browser, '[data-testid="bandwidth-submit"]');
    await shown(browser, '[data-testid="bandwidth-result-mode"]', (found) => found[0] === 'download', 'the download');
    const [downloaded] = await texts(browser, '[data-testid="bandwidth-bytes"]');
    const megabytes = Number(downloaded.replace(' MB', ''));
    assert.ok(megabytes >= 1 && megabytes < 1 + 65536 / mib + 0.01, downloaded);
    assert.ok(Number((await texts(browser, '[data-testid="bandwidth-mbps"]'))[0]) > 0);

    await typeInto(browser, '[data-testid="bandwidth-url"]', `http://${host}/post-only`);
    await (await browser.$('[data-testid="bandwidth-mode"]')).selectByAttribute('value', 'upload');
    await click(browser, '[data-testid="bandwidth-submit"]');
    await shown(browser, '[data-testid="bandwidth-result-mode"]', (found) => found[0] === 'upload', 'the upload');
    assert.deepEqual(await texts(browser, '[data-testid="bandwidth-bytes"]'), ['1.00 MB']);

    await typeInto(browser, '[data-testid="bandwidth-url"]', `http://${host}/tiny-limit`);
    await click(browser, '[data-testid="bandwidth-submit"]');
    assert.deepEqual(await shown(browser, '[data-testid="bandwidth-error"]', (found) => found.length === 1, 'the error'),
      ['upload rejected (HTTP 413)']);
    assert.deepEqual(await shotsInBothThemes(browser, t, 'bandwidth-lan', minContrast), [], `texts below a contrast of ${minContrast}`);
  });

  it('sends a magic packet that the listener receives', async (t) => {
    const { browser } = app;
    const before = wolLines().length;
    await openView(browser, '/wol');
    await typeInto(browser, '[data-testid="wol-mac"]', mac);
    await typeInto(browser, '[data-testid="wol-broadcast"]', broadcast);
    await click(browser, '[data-testid="wol-submit"]');
    await shown(browser, '[data-testid="wol-success"]', (found) => found.length === 1, 'the success line');
    const lines = await waitFor(() => wolLines().length === before + 1 && wolLines(), { what: 'the packet at the listener' });
    const octets = mac.split(':').join('');
    assert.equal(lines.at(-1), `${scanner} ${'ff'.repeat(6)}${octets.repeat(16)}`);
    assert.deepEqual(await shotsInBothThemes(browser, t, 'wol-lan', minContrast), [], `texts below a contrast of ${minContrast}`);
  });
});
