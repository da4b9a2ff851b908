import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { createListeners } from '$lib/tasks/session';
import { StartGate } from '$lib/tasks/startGate';
import type { ScanStoreHooks } from '$lib/tasks/types';
import { installFakeShell, type FakeShell } from '$lib/testing/fakeShell';
import type { HostRecord, OpenPort, ProbeProgress } from '$lib/types';

// Every test gets fresh module state: the listeners register once per page,
// and the log and the dashboard live for the page's run.
async function freshModules() {
	vi.resetModules();
	return {
		backend: await import('./backend'),
		shell: await import('./shell'),
		traffic: await import('./traffic'),
		ping: await import('./ping'),
		snmp: await import('./snmp')
	};
}

const host = (ip: string, status = 'online'): HostRecord => ({ ip, mac: null, hostname: null, vendor: null, status, openPorts: [] });

// A scan store of the smallest kind: its own gate, hosts applied at once.
function fakeScan() {
	const gate = new StartGate<{ host: HostRecord; ports: OpenPort[]; progress: ProbeProgress }, boolean>({
		host: 'list',
		ports: 'list',
		progress: 'slot'
	});
	const flushed = createListeners<{ newIps: string[] }>();
	const state = { hosts: [] as HostRecord[], running: false, finished: 0, errors: [] as Array<[string, string | undefined]> };
	const hooks: ScanStoreHooks = {
		isRunning: () => state.running,
		hosts: () => state.hosts,
		hostEvent: (taskId, record) => {
			if (gate.offer('host', taskId, record)) state.hosts.push(record);
		},
		portsEvent: (taskId, _ip, openPorts) => void gate.offer('ports', taskId, openPorts),
		progressEvent: (taskId, progress) => gate.offer('progress', taskId, progress),
		doneEvent: (taskId, cancelled) => gate.offerDone(taskId, cancelled),
		finish: () => {
			state.finished += 1;
			state.running = false;
			gate.forget();
		},
		isCurrentTask: (taskId) => gate.isCurrent(taskId),
		showProbeError: (message, code) => void state.errors.push([message, code]),
		mapProbeError: (text) => (text.includes('public_range') ? { message: 'confirm public', code: 'public_range' } : { message: text }),
		onProbeHostsFlushed: flushed.add
	};
	return {
		hooks,
		state,
		gate,
		flush: (newIps: string[]) => flushed.notify({ newIps }),
		/** Starts a scan and answers the function that delivers the start command's answer. */
		begin(taskId: string) {
			state.running = true;
			const generation = gate.beginStart();
			return () =>
				gate.resolveStart(taskId, generation, {
					apply: { host: (record) => void state.hosts.push(record), ports: () => {}, progress: () => {} },
					done: (cancelled) => {
						hooks.finish();
						return cancelled ? 'cancelled' : 'done';
					}
				});
		},
		/** A scan that is already running under `taskId`. */
		running(taskId: string) {
			this.begin(taskId)();
		}
	};
}

let shell: FakeShell;

beforeEach(() => {
	vi.useFakeTimers();
	shell = installFakeShell();
	shell.answer('get_dashboard', { onlineHosts: 0, pingActive: 0, trafficRxPerSec: 0, snmpDevices: 0 });
	shell.answer('get_scan_hosts', []);
	shell.answer('get_snmp_devices', []);
});

afterEach(() => {
	vi.useRealTimers();
	vi.unstubAllGlobals();
});

const EVENT_ORDER = [
	'probe:host',
	'probe:ports',
	'probe:progress',
	'probe:done',
	'probe:error',
	'ping:update',
	'ping:done',
	'snmp:update',
	'snmp:done',
	'snmp:error',
	'traffic:update',
	'traffic:done',
	'traceroute:hop',
	'traceroute:name',
	'traceroute:done'
];

function messages(log: Array<{ message: string; level: string }>): string[] {
	return log.map((entry) => `${entry.level}: ${entry.message}`).reverse();
}

describe('registerBackendListeners', () => {
	it('refreshes at once, then subscribes to the fifteen events in order, once per page', async () => {
		const { backend } = await freshModules();
		const scan = fakeScan();
		await backend.registerBackendListeners(scan.hooks);
		expect(shell.listened).toEqual(EVENT_ORDER);
		expect(shell.callsOf('get_snmp_devices')).toHaveLength(1);
		// Once directly and once by the refresh counter's first run.
		expect(shell.callsOf('get_dashboard')).toHaveLength(2);

		await backend.registerBackendListeners(scan.hooks);
		expect(shell.listened).toHaveLength(15);
	});

	it('stops subscribing at the first refused subscription, silently', async () => {
		const { backend } = await freshModules();
		shell.refuseListen('ping:done');
		await expect(backend.registerBackendListeners(fakeScan().hooks)).resolves.toBeUndefined();
		expect(shell.listened).toEqual(EVENT_ORDER.slice(0, 6));
	});

	it('refreshes the dashboard every 5 s and on every Refresh', async () => {
		const { backend, shell: stores } = await freshModules();
		await backend.registerBackendListeners(fakeScan().hooks);
		const before = shell.callsOf('get_dashboard').length;
		await vi.advanceTimersByTimeAsync(backend.DASHBOARD_REFRESH_MS - 1);
		expect(shell.callsOf('get_dashboard')).toHaveLength(before);
		await vi.advanceTimersByTimeAsync(1);
		expect(shell.callsOf('get_dashboard')).toHaveLength(before + 1);
		stores.refreshTick.update((tick) => tick + 1);
		expect(shell.callsOf('get_dashboard')).toHaveLength(before + 2);
	});

	it('reads the host list at start, on Refresh and after a scan, never on the timer', async () => {
		const { backend, shell: stores } = await freshModules();
		await backend.registerBackendListeners(fakeScan().hooks);
		await vi.advanceTimersByTimeAsync(0);
		const atStart = shell.callsOf('get_scan_hosts').length;
		expect(atStart).toBeGreaterThan(0);
		await vi.advanceTimersByTimeAsync(backend.DASHBOARD_REFRESH_MS * 4);
		expect(shell.callsOf('get_dashboard').length).toBeGreaterThanOrEqual(4);
		expect(shell.callsOf('get_scan_hosts')).toHaveLength(atStart);
		stores.refreshTick.update((tick) => tick + 1);
		await vi.advanceTimersByTimeAsync(0);
		expect(shell.callsOf('get_scan_hosts')).toHaveLength(atStart + 1);
		for (const event of ['ping:done', 'snmp:done', 'traffic:done']) {
			shell.emit(event, { taskId: 'none', cancelled: false });
		}
		await vi.advanceTimersByTimeAsync(0);
		expect(shell.callsOf('get_scan_hosts')).toHaveLength(atStart + 1);
	});
});

describe('the scan events', () => {
	async function setUp() {
		const modules = await freshModules();
		const scan = fakeScan();
		await modules.backend.registerBackendListeners(scan.hooks);
		await vi.advanceTimersByTimeAsync(0);
		return { ...modules, scan, log: () => messages(get(modules.shell.logs)) };
	}

	it('logs progress at a phase change, at 100 % and at steps of 25 %, remembering across scans', async () => {
		const { scan, log } = await setUp();
		const progress = (taskId: string, phase: number, percent: number) =>
			shell.emit('probe:progress', { taskId, phase, percent, current: percent, total: 100 });
		scan.running('probe-1');
		for (const percent of [10, 20, 35, 59, 60, 100]) progress('probe-1', 1, percent);
		scan.hooks.finish();
		// The next scan starts where the last one left the memory: phase 1 at 100 %.
		scan.running('probe-2');
		for (const percent of [10, 20]) progress('probe-2', 1, percent);
		progress('probe-2', 2, 5);
		expect(log()).toEqual([
			'info: Probe phase 1: 10% (10/100)',
			'info: Probe phase 1: 35% (35/100)',
			'info: Probe phase 1: 60% (60/100)',
			'info: Probe phase 1: 100% (100/100)',
			'info: Probe phase 2: 5% (5/100)'
		]);
	});

	it('does not log progress of another task', async () => {
		const { scan, log } = await setUp();
		scan.running('probe-2');
		shell.emit('probe:progress', { taskId: 'probe-1', phase: 1, percent: 50, current: 1, total: 2 });
		expect(log()).toEqual([]);
	});

	it('finishes, refreshes and logs on the current task done; "cancelled" only when exactly true', async () => {
		const { scan, log } = await setUp();
		scan.running('probe-1');
		const dashboardReads = shell.callsOf('get_dashboard').length;
		shell.emit('probe:done', { taskId: 'probe-1', cancelled: 'true' });
		expect(scan.state.finished).toBe(1);
		expect(shell.callsOf('get_dashboard')).toHaveLength(dashboardReads + 1);
		scan.running('probe-2');
		shell.emit('probe:done', { cancelled: true, taskId: 'probe-2' });
		expect(log()).toEqual(['info: Probe finished', 'info: Probe cancelled']);
	});

	it('a done event held before the answer ends the scan without a log line', async () => {
		const { scan, log } = await setUp();
		const answer = scan.begin('probe-1');
		shell.emit('probe:host', { taskId: 'probe-1', host: host('10.0.0.1') });
		shell.emit('probe:done', { taskId: 'probe-1', cancelled: false });
		expect(scan.state.hosts).toEqual([]);
		expect(answer()).toBe('done');
		expect(scan.state.hosts.map((record) => record.ip)).toEqual(['10.0.0.1']);
		expect(scan.state.finished).toBe(1);
		expect(log()).toEqual([]);
	});

	it('stopping from the view drops the task own done event: no "Probe cancelled"', async () => {
		const { scan, log } = await setUp();
		scan.running('probe-1');
		scan.gate.cancelStart();
		scan.gate.forget();
		shell.emit('probe:done', { taskId: 'probe-1', cancelled: true });
		expect(scan.state.finished).toBe(0);
		expect(log()).toEqual([]);
	});

	it('shows and logs an error of the current task, with the payload code before the mapped one', async () => {
		const { scan, log } = await setUp();
		scan.running('probe-1');
		shell.emit('probe:error', { taskId: 'probe-1', message: 'public_range_requires_confirm', code: 'public_range' });
		shell.emit('probe:error', { taskId: 'probe-1', message: 'empty range' });
		expect(scan.state.errors).toEqual([
			['confirm public', 'public_range'],
			['empty range', undefined]
		]);
		expect(log()).toEqual(['error: Probe error: public_range_requires_confirm', 'error: Probe error: empty range']);
	});

	it('never holds an error back: one before the answer is gone for good', async () => {
		const { scan, log } = await setUp();
		const answer = scan.begin('probe-1');
		shell.emit('probe:error', { taskId: 'probe-1', message: 'empty range' });
		expect(answer()).toBe('running');
		shell.emit('probe:error', { taskId: 'probe-0', message: 'an older task' });
		expect(scan.state.errors).toEqual([]);
		expect(log()).toEqual([]);
	});

	it('hands flushed hosts to the dashboard and logs each new address in order', async () => {
		const { scan, log, shell: stores } = await setUp();
		scan.running('probe-1');
		scan.state.hosts = [host('10.0.0.10'), host('10.0.0.9', 'offline'), host('10.0.0.2')];
		scan.flush(['10.0.0.10', '10.0.0.2']);
		const home = stores.homeSession.get();
		expect(home.hosts.map((record) => record.ip)).toEqual(['10.0.0.2', '10.0.0.9', '10.0.0.10']);
		expect(home.stats.onlineHosts).toBe(2);
		expect(log()).toEqual(['info: Host found: 10.0.0.10', 'info: Host found: 10.0.0.2']);
	});
});

describe('the other task events', () => {
	async function setUp() {
		const modules = await freshModules();
		await modules.backend.registerBackendListeners(fakeScan().hooks);
		await vi.advanceTimersByTimeAsync(0);
		return { ...modules, log: () => messages(get(modules.shell.logs)) };
	}

	const sample = (seq: number, rttMs: number | null) => ({
		target: '1.1.1.1',
		seq,
		rttMs,
		status: rttMs === null ? 'timeout' : 'ok',
		lossPercent: 0,
		mode: 'icmp',
		modeFallback: false,
		tcpPort: 443,
		taskId: 'ping-4'
	});

	it('logs every thirtieth ping sample, and the stop of the current monitor', async () => {
		const { ping, log } = await setUp();
		ping.pingGate.setCurrent('ping-4');
		for (const [seq, rtt] of [[1, 12.345], [2, 5], [30, 5], [31, null], [61, 7]] as const) shell.emit('ping:update', sample(seq, rtt));
		shell.emit('ping:update', { ...sample(91, 1), taskId: 'ping-3' });
		shell.emit('ping:done', { taskId: 'ping-3', cancelled: true });
		shell.emit('ping:done', { taskId: 'ping-4', cancelled: true });
		expect(log()).toEqual(['info: Ping 1.1.1.1: 12.3ms', 'info: Ping 1.1.1.1: timeout', 'info: Ping 1.1.1.1: 7.0ms', 'info: Ping stopped']);
		expect(ping.pingSession.get().running).toBe(false);
	});

	const trafficSample = (iface: string, rx: number, tx: number) => ({
		interface: iface,
		rxBytesPerSec: rx,
		txBytesPerSec: tx,
		rxTotal: 0,
		txTotal: 0,
		timestamp: 1,
		taskId: 'traffic-1'
	});

	it('puts the shown interface rate on the dashboard and ignores other interfaces', async () => {
		const { traffic, shell: stores } = await setUp();
		traffic.setTrafficCurrentTask('traffic-1');
		traffic.trafficSession.patch({ iface: 'eth0' });
		shell.emit('traffic:update', trafficSample('eth0', 100, 20));
		shell.emit('traffic:update', trafficSample('wlan0', 5000, 5000));
		expect(stores.homeSession.get().stats.trafficRxPerSec).toBe(120);
		expect(traffic.trafficSession.get().latest?.interface).toBe('eth0');
	});

	it('refreshes the devices and logs a poll error of the current SNMP task', async () => {
		const { snmp, log } = await setUp();
		snmp.setSnmpCurrentTask('snmp-2');
		const reads = shell.callsOf('get_snmp_devices').length;
		shell.emit('snmp:error', { host: 'h', message: 'ReceiveError', taskId: 'snmp-2' });
		shell.emit('snmp:error', { host: 'h', message: 'from an old poll', taskId: 'snmp-1' });
		expect(snmp.snmpSession.get().error).toBe('ReceiveError');
		expect(shell.callsOf('get_snmp_devices')).toHaveLength(reads + 1);
		expect(log()).toEqual(['error: SNMP error: ReceiveError']);
	});
});

describe('refreshDashboard', () => {
	it('keeps a shown non-zero traffic rate while the monitor runs and the back end reads 0', async () => {
		const { backend, shell: stores, traffic } = await freshModules();
		stores.patchHomeStats({ trafficRxPerSec: 900 });
		traffic.trafficSession.patch({ running: true });
		await backend.refreshDashboard();
		expect(stores.homeSession.get().stats.trafficRxPerSec).toBe(900);
		traffic.trafficSession.patch({ running: false });
		await backend.refreshDashboard();
		expect(stores.homeSession.get().stats.trafficRxPerSec).toBe(0);
	});

	it('shows the running scan own hosts instead of asking for the stored ones', async () => {
		const { backend, shell: stores } = await freshModules();
		const scan = fakeScan();
		await backend.registerBackendListeners(scan.hooks);
		await vi.advanceTimersByTimeAsync(0);
		scan.running('probe-1');
		scan.state.hosts = [host('10.0.0.1'), host('10.0.0.2', 'offline')];
		shell.answer('get_dashboard', { onlineHosts: 7, pingActive: 2, trafficRxPerSec: 0, snmpDevices: 1 });
		const storedReads = shell.callsOf('get_scan_hosts').length;
		await backend.refreshDashboard();
		expect(shell.callsOf('get_scan_hosts')).toHaveLength(storedReads);
		expect(stores.homeSession.get()).toEqual({
			stats: { onlineHosts: 1, pingActive: 2, trafficRxPerSec: 0, snmpDevices: 1 },
			hosts: [host('10.0.0.1'), host('10.0.0.2', 'offline')]
		});
	});

	it('stores the back end hosts sorted by address, and keeps the shown values on a failure', async () => {
		const { backend, shell: stores } = await freshModules();
		shell.answer('get_scan_hosts', [host('fe80::1'), host('10.0.0.10'), host('10.0.0.9')]);
		await backend.refreshDashboard();
		expect(stores.homeSession.get().hosts.map((record) => record.ip)).toEqual(['10.0.0.9', '10.0.0.10', 'fe80::1']);
		shell.fail('get_dashboard', 'state not managed');
		await expect(backend.refreshDashboard()).resolves.toBeUndefined();
		expect(stores.homeSession.get().hosts).toHaveLength(3);
	});
});
