// A release feed of the test's own for the self-update tests: a minisign key
// pair and a certificate for 127.0.0.1 made at test time, the loopback HTTPS
// server of tests/support/https_feed.py over a folder of the test's, and a
// copy of the program to run, since an install replaces the file it runs.
import { execFileSync, spawn } from 'node:child_process';
import { appendFileSync, chmodSync, copyFileSync, existsSync, mkdtempSync, readdirSync, readFileSync,
  readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { waitFor } from './app.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../../..');
const serverScript = path.join(root, 'tests/support/https_feed.py');
const serverStartTimeoutMs = 10_000;
const serverLifetimeS = 600;
const toolTimeoutMs = 60_000;

function run(command, args) {
  execFileSync(command, args, { stdio: ['ignore', 'ignore', 'pipe'], timeout: toolTimeoutMs });
}

/**
 * Makes the keys, the certificate and the server; `dir` is the served
 * folder. Returns the feed with helpers to publish a release.
 */
export async function startFeed() {
  const base = mkdtempSync(path.join(tmpdir(), 'quorvel-feed-'));
  const dir = path.join(base, 'served');
  const keys = path.join(base, 'keys');
  execFileSync('mkdir', ['-p', dir, keys]);
  const publicKey = path.join(keys, 'key.pub');
  const secretKey = path.join(keys, 'key.sec');
  run('minisign', ['-G', '-W', '-f', '-p', publicKey, '-s', secretKey]);
  const cert = path.join(base, 'cert.pem');
  const certKey = path.join(base, 'cert-key.pem');
  run('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '1',
    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', certKey, '-out', cert]);
  const ready = path.join(base, 'ready');
  const server = spawn('python3', [serverScript, cert, certKey, dir, ready, String(serverLifetimeS)],
    { stdio: ['ignore', 'inherit', 'inherit'] });
  await waitFor(() => existsSync(ready), { timeoutMs: serverStartTimeoutMs, what: 'the HTTPS feed server' });
  const origin = `https://127.0.0.1:${readFileSync(ready, 'utf8').trim()}`;

  return {
    base,
    dir,
    origin,
    cert,
    /** The environment that points a program at this feed. */
    env() {
      return {
        QUORVEL_UPDATE_ENDPOINT: `${origin}/feed.json`,
        QUORVEL_UPDATE_PUBKEY: readFileSync(publicKey).toString('base64'),
        QUORVEL_UPDATE_CA_FILE: cert,
      };
    },
    /** The base64 of the .minisig text of a served file. */
    sign(name, trustedComment) {
      const file = path.join(dir, name);
      const signature = `${file}.minisig`;
      rmSync(signature, { force: true });
      run('minisign', ['-S', '-s', secretKey, '-m', file, '-t', trustedComment, '-x', signature]);
      return readFileSync(signature).toString('base64');
    },
    /**
     * Publishes `version` with its package at `packagePath` on the server
     * (a path such as "/package.bin" or "/slow/package.bin") and the given
     * signature.
     */
    publish({ version, notes, packagePath, signature }) {
      const release = {
        version,
        ...(notes === undefined ? {} : { notes }),
        pub_date: '2026-12-01T00:00:00Z',
        platforms: { 'linux-x86_64': { url: `${origin}${packagePath}`, signature } },
      };
      writeFileSync(path.join(dir, 'feed.json.tmp'), JSON.stringify(release));
      execFileSync('mv', [path.join(dir, 'feed.json.tmp'), path.join(dir, 'feed.json')]);
    },
    async stop() {
      server.kill('SIGTERM');
      await new Promise((resolve) => (server.exitCode !== null || server.signalCode !== null
        ? resolve() : server.once('exit', resolve)));
      rmSync(base, { recursive: true, force: true });
    },
  };
}

/**
 * A copy of the program in a folder of its own, so that an install never
 * touches the build; `marker` appended makes a recognisable package that
 * still runs.
 */
export function copyProgram(source, folder, name, marker = '') {
  const target = path.join(folder, name);
  copyFileSync(source, target);
  if (marker) appendFileSync(target, marker);
  chmodSync(target, 0o755);
  return target;
}

export function makeFolder(prefix) {
  return mkdtempSync(path.join(tmpdir(), prefix));
}

/** The processes whose executable is `file` (as /proc names it), by id. */
export function processesRunning(file) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const exe = readlinkSync(`/proc/${entry}/exe`);
      if (exe === file || exe === `${file} (deleted)`) found.push({ pid: Number(entry), exe });
    } catch {
      // gone, or not ours to read
    }
  }
  return found;
}

/**
 * The environment of a build that carries an update key (a fresh one, made
 * here) while its feed stays the unreachable default: it offers the update
 * choices, and its checks fail quietly.
 */
export function updateKeyEnv() {
  const keys = mkdtempSync(path.join(tmpdir(), 'quorvel-key-'));
  try {
    const publicKey = path.join(keys, 'key.pub');
    run('minisign', ['-G', '-W', '-f', '-p', publicKey, '-s', path.join(keys, 'key.sec')]);
    return { QUORVEL_UPDATE_PUBKEY: readFileSync(publicKey).toString('base64') };
  } finally {
    rmSync(keys, { recursive: true, force: true });
  }
}
