import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { dictionaries } from '$lib/i18n';
import { installFakeShell, type FakeShell } from '$lib/testing/fakeShell';
import { worded } from '$lib/testing/messages';
import type { TrafficUpdate } from '$lib/types';

let shell: FakeShell;
let consoleErrors: unknown[][];

async function freshStore() {
	vi.resetModules();
	shell = installFakeShell();
	const store = await import('./traffic');
	(await import('./appearance')).locale.set('en-US');
	return store;
}

const sample = (iface: string, timestamp = 1): TrafficUpdate => ({
	interface: iface,
	rxBytesPerSec: 1000,
	txBytesPerSec: 10,
	rxTotal: 5000,
	txTotal: 50,
	timestamp,
	taskId: 'traffic-1'
});

beforeEach(() => {
	consoleErrors = [];
	vi.spyOn(console, 'error').mockImplementation((...args: unknown[]) => void consoleErrors.push(args));
});

afterEach(() => {
	vi.unstubAllGlobals();
	vi.restoreAllMocks();
});

describe('the interface filter', () => {
	// Each row: the chosen interface, the sample's, and whether the sample is shown.
	it.each([
		{ chosen: 'all', from: 'all', shown: true },
		{ chosen: 'all', from: 'eth0', shown: true },
		{ chosen: 'eth0', from: 'eth0', shown: true },
		{ chosen: 'eth0', from: 'all', shown: false },
		{ chosen: 'eth0', from: 'eth1', shown: false },
		// Interface names are compared exactly, as the kernel spells them.
		{ chosen: 'eth0', from: 'ETH0', shown: false }
	])('with $chosen chosen, a sample of $from is shown: $shown', async ({ chosen, from, shown }) => {
		const store = await freshStore();
		const seen: string[] = [];
		store.onTrafficSample((payload) => seen.push(payload.interface));
		store.setTrafficCurrentTask('traffic-1');
		store.trafficSession.patch({ iface: chosen });
		store.trafficUpdateEvent(sample(from));
		expect(store.trafficSession.get().latest !== null).toBe(shown);
		expect(store.trafficSession.get().rxSeries).toHaveLength(shown ? 1 : 0);
		expect(seen).toEqual(shown ? [from] : []);
	});
});

describe('showing the view', () => {
	it('takes the listed interfaces with the first as the choice, and notes a running monitor', async () => {
		const store = await freshStore();
		shell.answer('list_interfaces_cmd', ['all', 'eth0', 'wlan0']);
		shell.answer('get_running_tasks', [{ kind: 'traffic', label: 'Traffic · all', detail: '', percent: null, phase: null }]);
		await store.loadTrafficView();
		expect(store.trafficSession.get()).toMatchObject({ interfaces: ['all', 'eth0', 'wlan0'], iface: 'all', running: true });
	});

	it('lists the interfaces only once, keeping the choice made since', async () => {
		const store = await freshStore();
		shell.answer('list_interfaces_cmd', ['all', 'eth0']).answer('get_running_tasks', []);
		await store.loadTrafficView();
		store.trafficSession.patch({ iface: 'eth0' });
		await store.loadTrafficView();
		expect(shell.callsOf('list_interfaces_cmd')).toHaveLength(1);
		expect(store.trafficSession.get()).toMatchObject({ iface: 'eth0', running: false });
	});

	it('chooses "all" when no interface is listed', async () => {
		const store = await freshStore();
		store.trafficSession.patch({ iface: 'eth9' });
		shell.answer('list_interfaces_cmd', []).answer('get_running_tasks', []);
		await store.loadTrafficView();
		expect(store.trafficSession.get().iface).toBe('all');
	});
});

describe('starting and stopping the monitor from the view', () => {
	it('clears the last run, sends the interface and interval, and shows the answered task samples', async () => {
		const store = await freshStore();
		store.setTrafficCurrentTask('traffic-0');
		store.trafficUpdateEvent({ ...sample('all'), taskId: 'traffic-0' });
		store.trafficDoneEvent('traffic-0');
		store.trafficSession.patch({ iface: 'eth0', interval: 2 });
		let resets = 0;
		shell.answer('traffic_start', 'traffic-1');
		expect(await store.startTraffic(() => (resets += 1))).toBe('running');
		expect(resets).toBe(1);
		expect(shell.callsOf('traffic_start').map((call) => call.args)).toEqual([{ args: { interface: 'eth0', intervalSecs: 2 } }]);
		expect(store.trafficSession.get()).toMatchObject({ running: true, latest: null, rxSeries: [], txSeries: [] });
		expect(store.trafficUpdateEvent(sample('eth0', 7))).toBe(true);
		expect(store.trafficSession.get().txSeries).toEqual([{ t: 7, v: 10 }]);
	});

	it('refuses an emptied interval without sending anything or clearing the charts', async () => {
		const store = await freshStore();
		store.setTrafficCurrentTask('traffic-0');
		store.trafficUpdateEvent({ ...sample('all'), taskId: 'traffic-0' });
		store.trafficDoneEvent('traffic-0');
		store.trafficSession.patch({ interval: null });
		let resets = 0;
		expect(await store.startTraffic(() => (resets += 1))).toBe('invalid');
		expect(shell.calls).toEqual([]);
		expect(resets).toBe(0);
		expect(store.trafficSession.get().rxSeries).toHaveLength(1);
		expect(worded(store.trafficSession.get(), dictionaries['en-US']).error).toBe('Interval (s): enter a whole number of at least 1');
	});

	it.each([
		{ interval: 0, sent: null },
		{ interval: 1, sent: 1 },
		{ interval: 1.5, sent: null },
		{ interval: 4_294_967_296, sent: null }
	])('an interval of $interval is sent as $sent, else refused', async ({ interval, sent }) => {
		const store = await freshStore();
		store.trafficSession.patch({ interval });
		shell.answer('traffic_start', 'traffic-1');
		await store.startTraffic();
		expect(shell.callsOf('traffic_start').map((call) => call.args)).toEqual(sent === null ? [] : [{ args: { interface: 'all', intervalSecs: sent } }]);
		expect(worded(store.trafficSession.get(), dictionaries['en-US']).error).toBe(sent === null ? 'Interval (s): enter a whole number of at least 1' : '');
	});

	it('a refused start is not running and says why, on screen and in the console', async () => {
		const store = await freshStore();
		shell.fail('traffic_start', 'traffic already running');
		expect(await store.startTraffic()).toBe('failed');
		expect(store.trafficSession.get().running).toBe(false);
		expect(consoleErrors.flat()).toContain('traffic already running');
		expect(store.trafficSession.get().error).toBe('traffic already running');
	});

	it('a stop drops the monitor own done event and sends the stop command', async () => {
		const store = await freshStore();
		shell.answer('traffic_start', 'traffic-1');
		await store.startTraffic();
		await store.stopTraffic();
		expect(shell.callsOf('traffic_stop')).toHaveLength(1);
		expect(store.trafficSession.get().running).toBe(false);
		expect(store.trafficDoneEvent('traffic-1')).toBe(false);
		expect(store.trafficUpdateEvent(sample('all'))).toBe(false);
	});
});
