// The measuring half of measure_oneshot.sh: drives the real program through
// its bridge inside the scanner and times each tool against curl or dig on
// the same endpoint, alternating the two in every round so that both see
// the same state of the bed. Prints medians and the ratio program / client.
//
// What can fool it: the clients' own figures. curl's speeds count from its
// start (name lookup, connect) to the end of the transfer, as the program's
// do; dig reports whole milliseconds only, so on this LAN both DNS figures
// are near 0 ms and their ratio says little.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { invoke, median, startApp } from '../e2e/lib/app.js';

const host = '10.77.0.53';   // QV_ONESHOT_IP
const blobBytes = 16 * 1024 * 1024;
const rounds = Number(process.env.QV_MEASURE_ROUNDS ?? 5);
const clientLimitMs = 60_000;

function run(command, args) {
  return execFileSync(command, args, { encoding: 'utf8', timeout: clientLimitMs });
}

function curlFigures(args) {
  const out = run('curl', ['-q', '-s', '-o', '/dev/null', '-w', '%{speed_download} %{speed_upload} %{time_starttransfer}', ...args]);
  const [down, up, ttfb] = out.trim().split(' ').map(Number);
  return { down, up, ttfbMs: ttfb * 1000 };
}

function digMs() {
  const out = run('dig', ['-r', '+time=2', '+tries=1', `@${host}`, 'www.oneshot.test', 'A']);
  const found = /Query time: (\d+) msec/.exec(out);
  if (!found) throw new Error('dig printed no query time');
  return Number(found[1]);
}

async function value(browser, name, args) {
  const answer = await invoke(browser, name, { args });
  if (!answer.ok) throw new Error(`${name}: ${answer.text}`);
  return answer.value;
}

const scratch = mkdtempSync(path.join(tmpdir(), 'quorvel-measure-'));
const uploadFile = path.join(scratch, 'zeros');
writeFileSync(uploadFile, Buffer.alloc(blobBytes));
const samples = { down: [], downCurl: [], up: [], upCurl: [], dns: [], dig: [], ttfb: [], ttfbCurl: [] };
const app = await startApp();
try {
  for (let round = 0; round < rounds; round++) {
    const down = await value(app.browser, 'bandwidth_test', { url: `http://${host}/blob`, mode: 'download', maxBytes: blobBytes });
    samples.down.push(down.bytesPerSec);
    samples.downCurl.push(curlFigures([`http://${host}/blob`]).down);

    const up = await value(app.browser, 'bandwidth_test', { url: `http://${host}/put`, mode: 'upload', maxBytes: blobBytes });
    samples.up.push(up.bytesPerSec);
    samples.upCurl.push(curlFigures(['-T', uploadFile, '-H', 'Expect:', `http://${host}/put`]).up);

    const dns = await value(app.browser, 'dns_query', { name: 'www.oneshot.test', recordType: 'A', server: host });
    samples.dns.push(dns.latencyMs);
    samples.dig.push(digMs());

    const probe = await value(app.browser, 'http_probe', { url: `http://${host}/ok` });
    samples.ttfb.push(probe.ttfbMs);
    samples.ttfbCurl.push(curlFigures([`http://${host}/ok`]).ttfbMs);
  }
} finally {
  await app.stop();
  rmSync(scratch, { recursive: true, force: true });
}

const mib = (bytesPerSec) => (bytesPerSec / (1024 * 1024)).toFixed(1);
const ratio = (a, b) => (b > 0 ? (a / b).toFixed(2) : 'n/a');
const rows = [
  ['download MiB/s', mib(median(samples.down)), mib(median(samples.downCurl)), ratio(median(samples.down), median(samples.downCurl))],
  ['upload MiB/s', mib(median(samples.up)), mib(median(samples.upCurl)), ratio(median(samples.up), median(samples.upCurl))],
  ['DNS A query ms (dig)', median(samples.dns).toFixed(0), median(samples.dig).toFixed(0), ratio(median(samples.dns), median(samples.dig))],
  ['HTTP time to head ms', median(samples.ttfb).toFixed(2), median(samples.ttfbCurl).toFixed(2), ratio(median(samples.ttfb), median(samples.ttfbCurl))],
];
console.log(`# ${rounds} rounds, medians; program vs client on the same endpoint`);
console.log('| measure | program | curl/dig | ratio |');
console.log('|---|---|---|---|');
for (const row of rows) console.log(`| ${row.join(' | ')} |`);
