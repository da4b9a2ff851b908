import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PingUpdate, TracerouteHop, TrafficUpdate } from '$lib/types';

// Fresh store modules per test: the stores live for the page's run.
beforeEach(() => {
	vi.resetModules();
});

afterEach(() => {
	vi.useRealTimers();
});

const hop = (number: number, ip: string | null = `10.0.${number}.1`): TracerouteHop => ({ hop: number, ip, hostname: null, rttMs: [1] });

describe('the traceroute store', () => {
	it('replays held hops before held names, so a name that came first still finds its hop', async () => {
		const store = await import('./traceroute');
		const generation = store.tracerouteGate.beginStart();
		store.tracerouteHopEvent('trace-1', hop(2));
		store.tracerouteNameEvent('trace-1', 1, 'gw.lan');
		store.tracerouteHopEvent('trace-1', hop(1));
		store.tracerouteNameEvent('trace-1', 9, 'nowhere');
		expect(store.resolveTracerouteStart('trace-1', generation)).toBe('running');
		expect(store.tracerouteSession.get().hops.map((entry) => [entry.hop, entry.hostname])).toEqual([
			[1, 'gw.lan'],
			[2, null]
		]);
	});

	it('replaces a repeated hop number and keeps the hops in order', async () => {
		const store = await import('./traceroute');
		store.tracerouteGate.setCurrent('trace-1');
		for (const entry of [hop(3), hop(1), hop(3, '10.9.9.9')]) store.tracerouteHopEvent('trace-1', entry);
		expect(store.tracerouteSession.get().hops.map((entry) => [entry.hop, entry.ip])).toEqual([
			[1, '10.0.1.1'],
			[3, '10.9.9.9']
		]);
	});

	// Each row: the done payload of the current trace, and the error shown after it.
	it.each([
		{ cancelled: false, message: 'no route to host', error: 'no route to host' },
		{ cancelled: true, message: 'no route to host', error: 'earlier' },
		{ cancelled: 'true', message: 'no route to host', error: 'no route to host' },
		{ cancelled: false, message: null, error: 'earlier' },
		{ cancelled: false, message: '', error: 'earlier' }
	])('done {cancelled: $cancelled, message: $message} leaves error "$error"', async ({ cancelled, message, error }) => {
		const store = await import('./traceroute');
		store.tracerouteGate.setCurrent('trace-1');
		store.tracerouteSession.patch({ loading: true, error: 'earlier' });
		expect(store.tracerouteDoneEvent('trace-1', cancelled, message)).toBe(true);
		expect(store.tracerouteSession.get()).toMatchObject({ loading: false, error });
		expect(store.tracerouteGate.currentTaskId).toBeNull();
	});

	it('a held done answers "done" and ends loading', async () => {
		const store = await import('./traceroute');
		store.tracerouteSession.patch({ loading: true });
		const generation = store.tracerouteGate.beginStart();
		store.tracerouteDoneEvent('trace-1', false, 'target unreachable');
		expect(store.resolveTracerouteStart('trace-1', generation)).toBe('done');
		expect(store.tracerouteSession.get()).toMatchObject({ loading: false, error: 'target unreachable' });
	});
});

describe('the SNMP store', () => {
	const update = (taskId: string, value: string) => ({
		host: 'h',
		sysName: null,
		entries: [{ oid: '1.3.6.1.2.1.1.5.0', value }],
		timestamp: 1,
		taskId
	});

	it('holds updates in a list and only the latest error, and runs the hooks on replay', async () => {
		const store = await import('./snmp');
		const seen: string[] = [];
		store.onSnmpUpdate((payload) => seen.push(`update ${payload.entries[0]?.value}`));
		store.onSnmpError((message) => seen.push(`error ${message}`));
		const generation = store.snmpGate.beginStart();
		store.snmpUpdateEvent(update('snmp-1', 'first'));
		store.snmpErrorEvent('snmp-1', 'Timeout');
		store.snmpUpdateEvent(update('snmp-1', 'second'));
		store.snmpErrorEvent('snmp-1', 'ReceiveError');
		expect(seen).toEqual([]);
		expect(store.resolveSnmpStart('snmp-1', generation)).toBe('running');
		expect(seen).toEqual(['update first', 'update second', 'error ReceiveError']);
		expect(store.snmpSession.get()).toMatchObject({ entries: [{ value: 'second' }], error: 'ReceiveError' });
	});

	it('replaces the entries instead of adding to them, and stops polling on its done', async () => {
		const store = await import('./snmp');
		store.setSnmpCurrentTask('snmp-1');
		store.snmpSession.patch({ polling: true });
		store.snmpUpdateEvent(update('snmp-1', 'a'));
		store.snmpUpdateEvent(update('snmp-1', 'b'));
		expect(store.snmpSession.get().entries).toEqual([{ oid: '1.3.6.1.2.1.1.5.0', value: 'b' }]);
		expect(store.snmpDoneEvent('snmp-1')).toBe(true);
		expect(store.snmpSession.get().polling).toBe(false);
		expect(store.snmpDoneEvent('snmp-1')).toBe(false);
	});
});

describe('the traffic store', () => {
	const sample = (iface: string, timestamp: number): TrafficUpdate => ({
		interface: iface,
		rxBytesPerSec: timestamp,
		txBytesPerSec: 2 * timestamp,
		rxTotal: 0,
		txTotal: 0,
		timestamp,
		taskId: 'traffic-1'
	});

	it('keeps the last 120 points of each series', async () => {
		const store = await import('./traffic');
		store.setTrafficCurrentTask('traffic-1');
		for (let time = 1; time <= 125; time += 1) store.trafficUpdateEvent(sample('all', time));
		const { rxSeries, txSeries, latest } = store.trafficSession.get();
		expect(rxSeries).toHaveLength(store.TRAFFIC_SERIES_POINTS);
		expect(rxSeries[0]).toEqual({ t: 6, v: 6 });
		expect(txSeries.at(-1)).toEqual({ t: 125, v: 250 });
		expect(latest?.timestamp).toBe(125);
	});

	it('with a named interface, samples of others change nothing and run no hook', async () => {
		const store = await import('./traffic');
		const seen: string[] = [];
		store.onTrafficSample((payload) => seen.push(payload.interface));
		store.setTrafficCurrentTask('traffic-1');
		store.trafficSession.patch({ iface: 'eth0' });
		store.trafficUpdateEvent(sample('wlan0', 1));
		store.trafficUpdateEvent(sample('eth0', 2));
		expect(seen).toEqual(['eth0']);
		expect(store.trafficSession.get().rxSeries).toEqual([{ t: 2, v: 2 }]);
	});

	it('a reset for a new run clears the figures', async () => {
		const store = await import('./traffic');
		store.setTrafficCurrentTask('traffic-1');
		store.trafficUpdateEvent(sample('all', 1));
		store.resetTrafficRun();
		expect(store.trafficSession.get()).toMatchObject({ running: true, latest: null, rxSeries: [], txSeries: [] });
	});
});

describe('the ping store', () => {
	const sample = (target: string, seq: number): PingUpdate => ({
		target,
		seq,
		rttMs: 3,
		status: 'ok',
		lossPercent: 0,
		mode: 'icmp',
		modeFallback: false,
		tcpPort: 443,
		taskId: 'ping-1'
	});

	it('redraws at most once per 200 ms however many samples arrive', async () => {
		vi.useFakeTimers();
		const store = await import('./ping');
		store.pingGate.setCurrent('ping-1');
		const epoch = () => store.pingSession.get().dataEpoch;
		for (let seq = 1; seq <= 50; seq += 1) store.pingUpdateEvent(sample(`10.0.0.${seq % 5}`, seq));
		expect(epoch()).toBe(0);
		await vi.advanceTimersByTimeAsync(0);
		expect(epoch()).toBe(1);
		store.pingUpdateEvent(sample('10.0.0.1', 51));
		await vi.advanceTimersByTimeAsync(store.PING_REDRAW_MS - 1);
		expect(epoch()).toBe(1);
		await vi.advanceTimersByTimeAsync(1);
		expect(epoch()).toBe(2);
		expect(Object.keys(store.pingSession.get().updates)).toHaveLength(5);
	});

	it('makes the first reporting target active and keeps it', async () => {
		const store = await import('./ping');
		store.pingGate.setCurrent('ping-1');
		store.pingSession.patch({ activeTarget: null });
		store.pingUpdateEvent(sample('b', 1));
		store.pingUpdateEvent(sample('a', 1));
		expect(store.pingSession.get().activeTarget).toBe('b');
	});
});
