// Scans of the test LAN by the real program, run inside the scanner's
// namespace by tests/net/run.sh: the hosts found by each discovery method,
// their MACs, vendors, names and open ports, the event stream of a scan, and
// what a finished scan leaves behind (the session file, the recent ranges,
// the topology). Addresses and MACs are those of tests/net/lan.env.
//
// The tests share one program and run in order: the first scan reaches every
// live host, and the bed keeps the scanner's neighbour entries REACHABLE for
// ten minutes, so the "arp" scan after it sees each of them.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { appDirs, invoke, recordEvents, recordedUntilDone, waitFor } from '../lib/app.js';
import { useApp } from '../lib/suite.js';

const range = '10.77.0.1-10.77.0.30';
const rangeSize = 30;
const scanLimitMs = 20_000;
// After probe:done nothing of the scan may follow; this long is watched.
const afterDoneMs = 500;

const router = '10.77.0.1';
const scanner = '10.77.0.2';
const web = '10.77.0.10';
const printer = '10.77.0.11';
const quiet = '10.77.0.12';
const dropper = '10.77.0.13';
const permanentNeighbor = '10.77.0.20';  // a neighbour entry only: no host behind it
const staleNeighbor = '10.77.0.21';

// What the LAN holds: MAC and vendor, name, open ports of 22, 80, 443, 8080.
const lan = {
  [router]: { mac: '00:19:e7:00:00:01', vendor: 'Cisco', hostname: null, ports: [] },
  [scanner]: { mac: null, vendor: null, hostname: null, ports: [] },  // itself: not in its own table
  [web]: {
    mac: '00:1e:65:00:00:10', vendor: 'Intel', hostname: 'web.lan.test',
    ports: [[22, 'SSH'], [80, 'HTTP'], [443, 'HTTPS']],
  },
  // Its PTR is printer-ptr.lan.test; the mDNS name wins.
  [printer]: { mac: '00:11:24:00:00:11', vendor: 'Apple', hostname: 'printer.local', ports: [[8080, 'HTTP-Alt']] },
  [quiet]: { mac: '00:19:e0:00:00:12', vendor: 'TP-Link', hostname: 'quiet.lan.test', ports: [[22, 'SSH']] },
  [dropper]: { mac: '00:24:81:00:00:13', vendor: 'HP', hostname: null, ports: [] },
  [permanentNeighbor]: { mac: '52:54:00:12:34:56', vendor: 'QEMU', hostname: null, ports: [] },
};

const probeEvents = ['probe:host', 'probe:ports', 'probe:progress', 'probe:error', 'probe:done'];

const baseArgs = {
  range,
  scanPorts: true,
  portPreset: 'custom',
  customPorts: '22,80,443,8080',
  timeoutMs: 200,
  concurrency: 128,
  discoveryMethod: 'auto',
  allowPublic: false,
};

/** Numeric order of dotted quads. */
function addressKey(ip) {
  return ip.split('.').reduce((sum, part) => sum * 256 + Number(part), 0);
}
const byAddress = (a, b) => addressKey(a) - addressKey(b);

/**
 * Runs one scan to its end: { taskId, events } with every probe event of the
 * scan in arrival order, checked to belong to it and to end with one
 * probe:done after which nothing came.
 */
async function scan(browser, overrides) {
  await recordEvents(browser, probeEvents);
  const answer = await invoke(browser, 'probe_start', { args: { ...baseArgs, ...overrides } });
  assert.equal(answer.ok, true, answer.text);
  const taskId = answer.value;
  assert.match(taskId, /^probe-\d+$/);
  const events = await recordedUntilDone(browser, 'probe:done', { timeoutMs: scanLimitMs, quietMs: afterDoneMs });
  for (const { event, payload } of events) assert.equal(payload.taskId, taskId, `${event} of another task`);
  assert.equal(events.filter((e) => e.event === 'probe:error').length, 0, JSON.stringify(events));
  assert.equal(events.at(-1).payload.cancelled, false);
  return { taskId, events };
}

/** Per address: its first and last host record, its probe:ports events. */
function hostsOf(events) {
  const hosts = new Map();
  const entry = (ip) => {
    if (!hosts.has(ip)) hosts.set(ip, { first: null, last: null, ports: [], firstAt: -1, portsAt: [] });
    return hosts.get(ip);
  };
  events.forEach(({ event, payload }, at) => {
    if (event === 'probe:host') {
      const host = entry(payload.host.ip);
      if (host.first === null) {
        host.first = payload.host;
        host.firstAt = at;
      }
      host.last = payload.host;
    } else if (event === 'probe:ports') {
      const host = entry(payload.ip);
      host.ports.push(payload.openPorts);
      host.portsAt.push(at);
    }
  });
  return hosts;
}

const progressOf = (events, phase) =>
  events.filter((e) => e.event === 'probe:progress' && e.payload.phase === phase).map((e) => e.payload);

/** Checks one host record against what the LAN holds, `fields` at a time. */
function assertHost(record, ip, fields) {
  const expected = lan[ip];
  assert.ok(expected, `unexpected host ${ip}`);
  for (const field of fields) assert.equal(record[field], expected[field], `${field} of ${ip}`);
  assert.equal(record.status, 'online');
  assert.equal(record.ip, ip);
}

function assertPorts(openPorts, ip) {
  assert.deepEqual(openPorts.map((p) => [p.port, p.protocol]), lan[ip].ports, `open ports of ${ip}`);
  for (const port of openPorts) {
    assert.equal(port.state, 'open');
    assert.ok(Number.isInteger(port.latencyMs) && port.latencyMs >= 0 && port.latencyMs < 200, JSON.stringify(port));
  }
}

describe('scans of the test LAN', () => {
  // Commands only: the window is not waited for.
  const app = useApp({ shown: false });

  it('"auto" finds exactly the live hosts and the neighbour-only entry, with all they hold', async () => {
    const started = Math.floor(Date.now() / 1000);
    const { events } = await scan(app.browser, {});
    const hosts = hostsOf(events);
    assert.deepEqual([...hosts.keys()].sort(byAddress), Object.keys(lan).sort(byAddress));
    assert.equal(hosts.has(staleNeighbor), false, 'a stale neighbour entry is no host');

    for (const [ip, host] of hosts) {
      assertHost(host.last, ip, ['mac', 'vendor', 'hostname']);
      assert.ok(host.first.lastSeen >= started - 1 && host.first.lastSeen <= Date.now() / 1000 + 1);
      // Each host's port scan reports once, after the host itself.
      assert.equal(host.ports.length, 1, `probe:ports of ${ip}`);
      assert.ok(host.portsAt[0] > host.firstAt, `probe:ports of ${ip} before its probe:host`);
      assertPorts(host.ports[0], ip);
    }
    // The neighbour-only entry comes from the table with its MAC at once.
    assertHost(hosts.get(permanentNeighbor).first, permanentNeighbor, ['mac', 'vendor']);

    // Phase 1: one event per address, counting up to the range's size;
    // phase 2: one per host; every phase-1 event before the first of phase 2.
    const sweep = progressOf(events, 1);
    assert.deepEqual(sweep.map((p) => p.current), Array.from({ length: rangeSize }, (_, i) => i + 1));
    assert.ok(sweep.every((p) => p.total === rangeSize && p.percent === Math.floor((p.current * 100) / rangeSize)));
    const ports = progressOf(events, 2);
    assert.deepEqual(ports.map((p) => p.current), Array.from({ length: hosts.size }, (_, i) => i + 1));
    assert.equal(ports.at(-1).percent, 100);
    const lastSweep = events.findLastIndex((e) => e.event === 'probe:progress' && e.payload.phase === 1);
    const firstPorts = events.findIndex((e) => e.event === 'probe:progress' && e.payload.phase === 2);
    assert.ok(lastSweep < firstPorts);

    // What the finished scan left: the stored hosts in address order, with
    // the names and ports the events gave.
    const stored = await invoke(app.browser, 'get_scan_hosts');
    assert.deepEqual(stored.value.map((h) => h.ip), Object.keys(lan).sort(byAddress));
    for (const host of stored.value) {
      assertHost(host, host.ip, ['mac', 'vendor', 'hostname']);
      assertPorts(host.openPorts, host.ip);
    }
    const sessionFile = path.join(appDirs(app.home).data, 'session.json');
    const session = await waitFor(() => {
      if (!existsSync(sessionFile)) return null;
      const saved = JSON.parse(readFileSync(sessionFile, 'utf8'));
      return saved.lastHosts?.length === stored.value.length && saved;
    }, { what: 'the scan in session.json' });
    assert.deepEqual(session.lastHosts, stored.value);
    assert.deepEqual(session.recentRanges, [range]);

    // The topology hangs every host off the routing table's gateway.
    const topology = await invoke(app.browser, 'get_topology');
    const gateway = topology.value.nodes.filter((n) => n.nodeType === 'gateway');
    assert.deepEqual(gateway.map((n) => n.id), [router]);
    assert.deepEqual(topology.value.edges.map((e) => e.from), Array(hosts.size - 1).fill(router));
    assert.deepEqual(topology.value.edges.map((e) => e.to).sort(byAddress),
      Object.keys(lan).filter((ip) => ip !== router).sort(byAddress));
  });

  it('scanning the same range again leaves one recent entry', async () => {
    const { events } = await scan(app.browser, { scanPorts: false });
    assert.deepEqual(events.filter((e) => e.event === 'probe:ports'), []);
    assert.deepEqual(progressOf(events, 2), []);
    const recents = await invoke(app.browser, 'get_recents');
    assert.deepEqual(recents.value.recentRanges, [range]);
  });

  it('"icmp" finds only hosts that answer echo and adds none from the neighbour table', async () => {
    const { events } = await scan(app.browser, { discoveryMethod: 'icmp' });
    const hosts = hostsOf(events);
    assert.deepEqual([...hosts.keys()].sort(byAddress), [router, scanner, web, printer, dropper]);
    // Found hosts still get their MACs from the table.
    for (const [ip, host] of hosts) assertHost(host.last, ip, ['mac', 'vendor']);
    assert.equal(progressOf(events, 1).length, rangeSize);
  });

  it('"arp" takes the hosts of the neighbour table alone, each complete in its first event', async () => {
    const { events } = await scan(app.browser, { discoveryMethod: 'arp' });
    assert.deepEqual(progressOf(events, 1), [], 'no sweep, no sweep progress');
    const hosts = hostsOf(events);
    // Not the scanner (its own address is no neighbour), not the stale entry.
    assert.deepEqual([...hosts.keys()].sort(byAddress), [router, web, printer, quiet, dropper, permanentNeighbor]);
    for (const [ip, host] of hosts) {
      assertHost(host.first, ip, ['mac', 'vendor']);
      assertPorts(host.ports[0], ip);
    }
  });

  it('"mdns" reports only the browsed host in range, and scans no ports', async () => {
    const { events } = await scan(app.browser, { discoveryMethod: 'mdns' });
    const hosts = hostsOf(events);
    assert.deepEqual([...hosts.keys()], [printer]);
    assert.equal(hosts.get(printer).last.hostname, 'printer.local');
    assert.equal(hosts.get(printer).last.mac, null);
    assert.deepEqual(events.filter((e) => e.event === 'probe:ports'), []);
    assert.deepEqual(events.filter((e) => e.event === 'probe:progress'), []);
  });
});
