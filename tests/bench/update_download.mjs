// The self-update's download against curl (run through update_download.sh):
// one 64 MiB package served by nginx over HTTPS on 127.0.0.1, fetched in
// turns by "download_update" in the real program (the feed check, the
// transfer, the hash and the file written while it arrives, the signature
// check and the commit into the cache) and by curl writing the same bytes
// to a file. Prints each round, the medians and the ratio of our
// throughput to curl's; it never passes or fails on a figure.
import { execFileSync, spawn } from 'node:child_process';
import { rmSync, writeFileSync, mkdirSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { freePort, invoke, median, startApp, waitFor } from '../e2e/lib/app.js';
import { copyProgram, makeFolder, startFeed } from '../e2e/lib/update_feed.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const build = process.env.QUORVEL_BIN ?? path.resolve(here, '../../build/quorvel');
const packageBytes = 64 * 1024 * 1024;
const rounds = 5;
const curlTimeoutMs = 60_000;
const nginxStartTimeoutMs = 10_000;
const mib = 1024 * 1024;

function portOpen(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

async function startNginx(feed, port) {
  const prefix = path.join(feed.base, 'nginx');
  mkdirSync(prefix, { recursive: true });
  const conf = path.join(prefix, 'nginx.conf');
  const asRoot = process.getuid() === 0 ? 'user root;\n' : '';
  writeFileSync(conf, `${asRoot}daemon off;
worker_processes 1;
pid ${prefix}/nginx.pid;
error_log ${prefix}/error.log;
events { worker_connections 64; }
http {
    access_log off;
    client_body_temp_path ${prefix}/body;
    proxy_temp_path ${prefix}/proxy;
    fastcgi_temp_path ${prefix}/fastcgi;
    uwsgi_temp_path ${prefix}/uwsgi;
    scgi_temp_path ${prefix}/scgi;
    default_type application/octet-stream;
    sendfile on;
    server {
        listen 127.0.0.1:${port} ssl;
        ssl_certificate ${feed.cert};
        ssl_certificate_key ${path.join(feed.base, 'cert-key.pem')};
        root ${feed.dir};
    }
}
`);
  const nginx = spawn('/usr/sbin/nginx', ['-c', conf, '-p', prefix, '-e', path.join(prefix, 'error.log')],
    { stdio: ['ignore', 'inherit', 'inherit'] });
  await waitFor(() => portOpen(port), { timeoutMs: nginxStartTimeoutMs, what: 'nginx' });
  return nginx;
}

/** One "download_update" timed inside the page. */
async function timedDownload(browser, attemptId) {
  return browser.executeAsync((id, done) => {
    const started = performance.now();
    window.__quorvel.invoke('download_update', { latestVersion: '0.4.0', attemptId: id, releaseNotes: null }).then(
      (value) => done({ ok: true, value, ms: performance.now() - started }),
      (error) => done({ ok: false, text: String(error) }),
    );
  }, attemptId);
}

function curlMs(cert, url, output) {
  const out = execFileSync('curl', ['-s', '--cacert', cert, '-o', output, '-w', '%{time_total}', url],
    { encoding: 'utf8', timeout: curlTimeoutMs });
  rmSync(output, { force: true });
  return Number(out.trim()) * 1000;
}

async function main() {
  const feed = await startFeed();
  const port = await freePort();
  const origin = `https://127.0.0.1:${port}`;
  const nginx = await startNginx(feed, port);
  const installed = copyProgram(build, makeFolder('quorvel-bench-'), 'quorvel');
  writeFileSync(path.join(feed.dir, 'big.bin'), randomBytes(packageBytes));
  const release = {
    version: '0.4.0',
    pub_date: '2026-12-01T00:00:00Z',
    platforms: { 'linux-x86_64': { url: `${origin}/big.bin`, signature: feed.sign('big.bin', 'version:0.4.0') } },
  };
  writeFileSync(path.join(feed.dir, 'feed.json'), JSON.stringify(release));
  const env = { ...feed.env(), QUORVEL_UPDATE_ENDPOINT: `${origin}/feed.json`, QUORVEL_BIN: installed };
  const app = await startApp({ env });
  try {
    const ours = [];
    const curls = [];
    for (let round = 0; round < rounds; round += 1) {
      curls.push(curlMs(feed.cert, `${origin}/big.bin`, path.join(feed.base, 'curl.bin')));
      const answer = await timedDownload(app.browser, `bench-${round}`);
      if (!answer.ok) throw new Error(answer.text);
      ours.push(answer.ms);
      await invoke(app.browser, 'discard_downloaded_update', { cacheId: answer.value.cacheId });
      console.log(`round ${round}: download_update ${answer.ms.toFixed(0)} ms; curl ${curls.at(-1).toFixed(0)} ms`);
    }
    const oursMedian = median(ours);
    const curlMedian = median(curls);
    const rate = (ms) => (packageBytes / mib / (ms / 1000)).toFixed(0);
    console.log(`update download, 64 MiB over HTTPS on loopback (nginx): ours median ${oursMedian.toFixed(0)} ms = `
      + `${rate(oursMedian)} MiB/s; curl median ${curlMedian.toFixed(0)} ms = ${rate(curlMedian)} MiB/s; `
      + `ratio ours/curl ${(curlMedian / oursMedian).toFixed(2)}x`);
  } finally {
    await app.stop();
    nginx.kill('SIGTERM');
    rmSync(path.dirname(installed), { recursive: true, force: true });
    await feed.stop();
  }
}

await main();
