import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { defaultConfig, type AppConfig } from '$lib/config';
import { csvText } from '$lib/export';
import { pingUpdate } from '$lib/ping/testing';
import { installFakeShell, type FakeShell } from '$lib/testing/fakeShell';
import { worded } from '$lib/testing/messages';
import type { PingUpdate } from '$lib/types';

// Fresh store modules per test: the stores live for the page's run.
let shell: FakeShell;

beforeEach(() => {
	vi.resetModules();
	shell = installFakeShell();
});

afterEach(() => {
	vi.useRealTimers();
	vi.unstubAllGlobals();
	vi.restoreAllMocks();
});

const T0 = Date.UTC(2026, 5, 1, 12, 0, 0);

async function modules(config: Partial<AppConfig> | null = {}) {
	const store = await import('./ping');
	const configs = await import('./config');
	const logs = await import('./shell');
	if (config !== null) configs.noteSavedConfig({ ...defaultConfig(), ...config });
	store.pingGate.setCurrent('ping-1');
	let seq = 0;
	/** One sample of `target` (null = lost), as the back end sends it. */
	const feed = (rttMs: number | null, target = '10.0.0.1', extra: Partial<PingUpdate> = {}) =>
		store.pingUpdateEvent(pingUpdate(target, rttMs, { seq: ++seq, ...extra }));
	const alerts = () =>
		get(logs.logs)
			.filter((entry) => entry.level === 'warn')
			.map((entry) => entry.message)
			.reverse();
	return { store, configs, feed, alerts };
}

describe('ping alerts', () => {
	it('raise a loss alert at the tenth loss and not again for 60 s of the page clock', async () => {
		vi.useFakeTimers({ now: T0 });
		const { feed, alerts } = await modules();
		for (let i = 0; i < 9; i += 1) feed(null);
		expect(alerts()).toEqual([]);
		feed(null);
		expect(alerts()).toEqual(['Ping alert — 10.0.0.1: 丢包 100.0%']);
		vi.setSystemTime(T0 + 30_000);
		feed(null);
		vi.setSystemTime(T0 + 59_999);
		feed(null);
		expect(alerts()).toHaveLength(1);
		vi.setSystemTime(T0 + 60_000);
		feed(null);
		expect(alerts()).toHaveLength(2);
	});

	it('keeps the cooldown per target', async () => {
		vi.useFakeTimers({ now: T0 });
		const { feed, alerts } = await modules();
		for (let i = 0; i < 10; i += 1) feed(null, 'a');
		for (let i = 0; i < 10; i += 1) feed(null, 'b');
		expect(alerts()).toEqual(['Ping alert — a: 丢包 100.0%', 'Ping alert — b: 丢包 100.0%']);
	});

	it('a threshold of 0 % alerts on the first loss, never on a clean line', async () => {
		vi.useFakeTimers({ now: T0 });
		const { feed, alerts } = await modules({ pingAlertLossPercent: 0 });
		for (let i = 0; i < 40; i += 1) feed(5);
		expect(alerts()).toEqual([]);
		feed(null);
		expect(alerts()).toEqual(['Ping alert — 10.0.0.1: 丢包 2.4%']);
	});

	it.each([
		['no configuration', null],
		['alerts turned off', { pingAlertEnabled: false }]
	])('none with %s', async (_name, config) => {
		const { feed, alerts } = await modules(config);
		for (let i = 0; i < 20; i += 1) feed(null);
		expect(alerts()).toEqual([]);
	});

	it('plays the tone and shows the notification unless turned off', async () => {
		vi.useFakeTimers({ now: T0 });
		const tones: number[] = [];
		const notices: Array<[string, string]> = [];
		vi.stubGlobal(
			'AudioContext',
			class {
				currentTime = 0;
				destination = {};
				createOscillator = () => ({ frequency: {}, connect() {}, start: () => tones.push(1), stop() {} });
				createGain = () => ({ gain: { setValueAtTime() {}, exponentialRampToValueAtTime() {} }, connect() {} });
			}
		);
		vi.stubGlobal(
			'Notification',
			Object.assign(
				function (title: string, options: { body: string }) {
					notices.push([title, options.body]);
				},
				{ permission: 'granted' }
			)
		);
		const { feed, configs } = await modules();
		for (let i = 0; i < 10; i += 1) feed(null, 'a');
		expect([tones.length, notices]).toEqual([1, [['Ping 告警', 'a: 丢包 100.0%']]]);
		configs.noteSavedConfig({ ...defaultConfig(), pingAlertSound: false, pingAlertNotify: false });
		for (let i = 0; i < 10; i += 1) feed(null, 'b');
		expect([tones.length, notices.length]).toEqual([1, 1]);
	});

	it('logs the alert even where the page has neither audio nor notifications', async () => {
		vi.useFakeTimers({ now: T0 });
		vi.stubGlobal('AudioContext', class {
			constructor() {
				throw new Error('no audio device');
			}
		});
		const { feed, alerts } = await modules();
		for (let i = 0; i < 10; i += 1) feed(null);
		expect(alerts()).toHaveLength(1);
	});
});

describe('ping charts', () => {
	it('hold 600 points without a configuration', async () => {
		const { store, feed } = await modules(null);
		for (let i = 0; i < 700; i += 1) feed(i);
		const points = store.pingChartPoints('10.0.0.1');
		expect(points).toHaveLength(600);
		expect(points[599]?.v).toBe(699);
	});

	it('follow the saved chart window, not a value still being typed in the settings', async () => {
		const { store, configs, feed } = await modules({ pingChartDurationMins: 30 });
		configs.appConfig.set({ ...defaultConfig(), pingChartDurationMins: 30 });
		for (let i = 0; i < 1000; i += 1) feed(i);
		expect(store.pingChartPoints('10.0.0.1')).toHaveLength(900);
		// On the way from "3" to "30" the settings field holds 3 for a moment.
		configs.appConfig.set({ ...defaultConfig(), pingChartDurationMins: 3 });
		configs.appConfig.set({ ...defaultConfig(), pingChartDurationMins: '3' as unknown as number });
		feed(1000);
		expect(store.pingChartPoints('10.0.0.1')).toHaveLength(900);
	});

	it('after a saved change from 10 to 30 minutes every chart holds up to 900 points', async () => {
		const { store, configs, feed } = await modules({ pingChartDurationMins: 10 });
		for (let i = 0; i < 700; i += 1) feed(i, i % 2 === 0 ? 'a' : 'b');
		expect(store.pingChartPoints('a')).toHaveLength(350);
		configs.noteSavedConfig({ ...defaultConfig(), pingChartDurationMins: 30 });
		store.resizePingCharts(900);
		for (let i = 0; i < 2000; i += 1) feed(i, i % 2 === 0 ? 'a' : 'b');
		expect([store.pingChartPoints('a').length, store.pingChartPoints('b').length]).toEqual([900, 900]);
	});

	it('a refit after a settings save takes the monitor\'s own interval, so the next sample keeps it', async () => {
		// The settings say one sample every 3 s; the monitor was started at 1 s.
		const { store, configs, feed } = await modules({ pingChartDurationMins: 10, pingIntervalSecs: 1 });
		for (let i = 0; i < 300; i += 1) feed(i);
		configs.noteSavedConfig({ ...defaultConfig(), pingChartDurationMins: 2, pingIntervalSecs: 3 });
		store.fitPingCharts();
		// Two minutes at the monitor's 1 s.
		expect(store.pingChartPoints('10.0.0.1')).toHaveLength(120);
		feed(300);
		const points = store.pingChartPoints('10.0.0.1');
		expect(points).toHaveLength(120);
		expect([points[0]?.v, points[119]?.v]).toEqual([181, 300]);
	});

	it('resizing keeps the newest points and asks readers to redraw', async () => {
		const { store, feed } = await modules();
		for (let i = 0; i < 50; i += 1) feed(i);
		const epoch = store.pingSession.get().dataEpoch;
		store.resizePingCharts(10);
		expect(store.pingChartPoints('10.0.0.1').map((point) => point.v)).toEqual([40, 41, 42, 43, 44, 45, 46, 47, 48, 49]);
		expect(store.pingSession.get().dataEpoch).toBe(epoch + 1);
	});
});

describe('samples in a batch', () => {
	it('reach the record\'s subscribers in one update with the redraw tick, in the order they came', async () => {
		vi.useFakeTimers({ now: T0 });
		const { store, feed } = await modules();
		store.pingSession.patch({ activeTarget: null });
		const seen: Array<[number, Record<string, number | null | undefined>]> = [];
		store.pingSession.subscribe((state) =>
			seen.push([state.dataEpoch, Object.fromEntries(Object.entries(state.updates).map(([k, u]) => [k, u.rttMs]))])
		);
		const epoch = store.pingSession.get().dataEpoch;
		seen.length = 0;
		// One script of the shell: three targets, one of them twice.
		feed(1, 'b');
		feed(2, 'a');
		feed(3, 'b', { mode: 'tcp', modeFallback: true });
		feed(4, 'b');
		await vi.advanceTimersByTimeAsync(0);
		expect(seen).toEqual([[epoch + 1, { b: 4, a: 2 }]]);
		// The first target of the batch became the active one; the fallback of
		// a sample that a later one of its target replaced still counts.
		expect(store.pingSession.get()).toMatchObject({ activeTarget: 'b', modeFallback: true });
		// The next batch waits for the next tick, 200 ms after this one.
		feed(5, 'a');
		await vi.advanceTimersByTimeAsync(store.PING_REDRAW_MS - 1);
		expect(seen).toHaveLength(1);
		await vi.advanceTimersByTimeAsync(1);
		expect(seen).toEqual([
			[epoch + 1, { b: 4, a: 2 }],
			[epoch + 2, { b: 4, a: 5 }]
		]);
	});

	it('are in the record for every reader and writer at once, and a read never notifies', async () => {
		vi.useFakeTimers({ now: T0 });
		const { store, feed } = await modules();
		let notified = 0;
		store.pingSession.subscribe(() => (notified += 1));
		notified = 0;
		feed(7, 'a');
		// A view reads the record while it redraws: the read shows the sample
		// but writes nothing, so no subscriber hears of it in the middle.
		expect(store.pingSession.get().updates.a?.rttMs).toBe(7);
		expect(notified).toBe(0);
		feed(8, 'a');
		// A new run in the same script clears the samples that came before it.
		store.resetPingRun();
		expect(notified).toBe(1);
		await vi.advanceTimersByTimeAsync(store.PING_REDRAW_MS);
		expect(store.pingSession.get().updates).toEqual({});
		// A write keeps the pending samples it finds.
		feed(9, 'b');
		store.setHistoryFilter('loss');
		expect(store.pingSession.get()).toMatchObject({ historyFilter: 'loss', updates: { b: { rttMs: 9 } } });
	});
});

describe('the chart tip', () => {
	it('changes with every change of the points and with nothing else', async () => {
		const { store, feed } = await modules();
		expect(store.pingChartTip('a')).toEqual({ newest: undefined, length: 0 });
		for (let i = 0; i < 20; i += 1) feed(i, 'a');
		const tip = store.pingChartTip('a');
		feed(1, 'b');
		expect(store.sameTip(store.pingChartTip('a'), tip)).toBe(true);
		// A larger ring keeps every point; a smaller one drops some.
		store.resizePingCharts(100);
		expect(store.sameTip(store.pingChartTip('a'), tip)).toBe(true);
		store.resizePingCharts(10);
		expect(store.sameTip(store.pingChartTip('a'), tip)).toBe(false);
		const cut = store.pingChartTip('a');
		feed(5, 'a');
		expect(store.sameTip(store.pingChartTip('a'), cut)).toBe(false);
		store.removeTargetState('a');
		expect(store.pingChartTip('a')).toEqual({ newest: undefined, length: 0 });
	});
});

describe('redraws', () => {
	it('come at most five times a second under a steady stream of samples, and once more at the end', async () => {
		vi.useFakeTimers({ now: T0 });
		const { store, feed } = await modules();
		const epochs: number[] = [];
		store.pingSession.subscribe((state) => epochs.push(state.dataEpoch));
		// 128 targets reporting every second for two seconds: a sample every 7.8 ms.
		for (let i = 0; i < 256; i += 1) {
			feed(5, `10.0.0.${i % 128}`);
			await vi.advanceTimersByTimeAsync(2000 / 256);
		}
		await vi.advanceTimersByTimeAsync(store.PING_REDRAW_MS);
		const redraws = new Set(epochs).size - 1;
		expect(redraws).toBeGreaterThanOrEqual(9);
		expect(redraws).toBeLessThanOrEqual(11);
	});

	it('a done event of the current run redraws at once and ends the run', async () => {
		const { store } = await modules();
		store.pingSession.patch({ running: true });
		const epoch = store.pingSession.get().dataEpoch;
		expect(store.pingDoneEvent('ping-1')).toBe(true);
		expect(store.pingSession.get()).toMatchObject({ running: false, dataEpoch: epoch + 1 });
		expect(store.pingGate.currentTaskId).toBeNull();
	});
});

describe('ping history readers', () => {
	it('walk from the newest row, filtered, and keep 2000 rows', async () => {
		const { store, feed } = await modules();
		for (let i = 0; i < 2100; i += 1) feed(i % 10 === 0 ? null : 5);
		expect(store.pingHistoryLength('10.0.0.1')).toBe(2000);
		const newest = store.pingHistoryRows('10.0.0.1');
		expect(newest).toHaveLength(100);
		expect(newest[0]?.seq).toBe(2100);
		const losses = store.pingHistoryRows('10.0.0.1', 3, 'loss');
		expect(losses.map((row) => row.seq)).toEqual([2091, 2081, 2071]);
		const all = store.pingAllHistory('10.0.0.1', 'loss');
		expect(all).toHaveLength(200);
		expect(all[0]?.seq).toBe(101); // oldest first, rows before the kept 2000 are gone
		expect(store.pingHistoryRows('unknown')).toEqual([]);
	});

	it('take a missing round-trip time as a loss', async () => {
		const { store, feed } = await modules();
		feed(5, '10.0.0.1', { rttMs: undefined as unknown as null });
		expect(store.targetSummary('10.0.0.1')).toMatchObject({ count: 1, ok: 0, lost: 1 });
		expect(store.pingSession.get().updates['10.0.0.1']?.rttMs).toBeNull();
	});

	it('notes a sample taken by TCP for want of ICMP until the next run', async () => {
		const { store, feed } = await modules();
		feed(1);
		expect(store.pingSession.get().modeFallback).toBe(false);
		feed(1, '10.0.0.1', { mode: 'tcp', modeFallback: true });
		feed(1);
		expect(store.pingSession.get().modeFallback).toBe(true);
		store.resetPingRun();
		expect(store.pingSession.get().modeFallback).toBe(false);
	});

	it('a new run drops every statistic', async () => {
		const { store, feed } = await modules();
		feed(5);
		store.resetPingRun();
		expect(store.targetSummary('10.0.0.1').count).toBe(0);
		expect(store.pingSession.get()).toMatchObject({ running: true, updates: {}, activeTarget: '127.0.0.1' });
	});
});

describe('the target list', () => {
	const saved = () => shell.callsOf('set_ping_targets').map((call) => (call.args as { targets: string[] }).targets);

	it('adds a trimmed text, refuses a duplicate and does nothing for a blank', async () => {
		const { store } = await modules();
		expect(store.addTargetFromForm('  10.0.0.9 ')).toBe('added');
		expect(store.addTargetFromForm('10.0.0.9')).toBe('duplicate');
		expect(store.addTargetFromForm('   ')).toBeNull();
		expect(store.pingSession.get().targets).toEqual(['127.0.0.1', '10.0.0.9']);
		await Promise.resolve();
		expect(saved()).toEqual([['127.0.0.1', '10.0.0.9']]);
	});

	it('is full at 128: the 129th is refused and the list stays', async () => {
		const { store } = await modules();
		store.pingSession.patch({ targets: Array.from({ length: 127 }, (_, i) => `10.0.${i >> 8}.${i & 255}`) });
		expect(store.addPingTarget('host-128')).toBe('added');
		expect(store.addPingTarget('host-129')).toBe('full');
		expect(store.addPingTarget('host-128')).toBe('duplicate');
		expect(store.pingSession.get().targets).toHaveLength(128);
	});

	it('names the target a full list refused until the list changes', async () => {
		const { store } = await modules();
		store.pingSession.patch({ targets: Array.from({ length: 128 }, (_, i) => `h${i}`) });
		expect(store.addTargetFromForm(' 10.0.0.200 ')).toBe('full');
		expect(store.pingSession.get().refusedTarget).toBe('10.0.0.200');
		// Handed over by another view, with the view not yet shown.
		shell.fail('get_recents', 'no state');
		await store.loadPingView('10.0.0.201');
		expect(store.pingSession.get().refusedTarget).toBe('10.0.0.201');
		store.removePingTarget('h0');
		expect(store.pingSession.get().refusedTarget).toBeNull();
		expect(store.addTargetFromForm('10.0.0.201')).toBe('added');
		expect(store.pingSession.get().refusedTarget).toBeNull();
	});

	it('a first target becomes active; removing the active one moves to the first left', async () => {
		const { store, feed } = await modules();
		store.pingSession.patch({ targets: [], activeTarget: null });
		store.addPingTarget('a');
		store.addPingTarget('b');
		store.addPingTarget('c');
		expect(store.pingSession.get().activeTarget).toBe('a');
		feed(5, 'a');
		store.removePingTarget('a');
		expect(store.pingSession.get()).toMatchObject({ targets: ['b', 'c'], activeTarget: 'b' });
		expect(store.targetSummary('a').count).toBe(0);
		store.setActiveTarget('c');
		store.removePingTarget('b');
		expect(store.pingSession.get().activeTarget).toBe('c');
		await Promise.resolve();
		expect(saved()).toEqual([['b', 'c'], ['c']]);
	});
});

describe('start and stop', () => {
	it('sends the list and the settings as typed', async () => {
		const { store } = await modules();
		shell.answer('ping_start', 'ping-7');
		store.pingSession.patch({ targets: ['a', 'b'], mode: 'tcp', tcpPort: 8443, interval: 2, error: 'refused before' });
		expect(await store.startPing()).toBe('running');
		expect(shell.callsOf('ping_start')[0]?.args).toEqual({ args: { targets: ['a', 'b'], mode: 'tcp', tcpPort: 8443, intervalSecs: 2 } });
		expect(store.pingGate.currentTaskId).toBe('ping-7');
		expect(store.pingSession.get()).toMatchObject({ running: true, error: '' });
	});

	// An emptied port used to start a run against port 0, and 70000 came back
	// as the decoder's text in the console only. The window here is Chinese.
	const portRange = 'TCP 端口：请填写 1 到 65535 之间的整数';
	const intervalRange = '间隔（秒）：请填写不小于 1 的整数';
	it.each<{ mode: 'tcp' | 'icmp'; tcpPort: number | null; interval: number | null; refused: string | null }>([
		{ mode: 'tcp', tcpPort: 70000, interval: 1, refused: portRange },
		{ mode: 'tcp', tcpPort: null, interval: 1, refused: portRange },
		{ mode: 'tcp', tcpPort: 0, interval: 1, refused: portRange },
		{ mode: 'tcp', tcpPort: 65535, interval: 1, refused: null },
		// The port is checked first, as it stands first in the tool bar.
		{ mode: 'tcp', tcpPort: null, interval: null, refused: portRange },
		{ mode: 'tcp', tcpPort: 22, interval: null, refused: intervalRange },
		{ mode: 'icmp', tcpPort: 22, interval: 0.5, refused: intervalRange },
		// The port field is hidden in ICMP mode and not checked there.
		{ mode: 'icmp', tcpPort: 70000, interval: 1, refused: null }
	])('$mode port $tcpPort every $interval s: refused with "$refused"', async ({ mode, tcpPort, interval, refused }) => {
		const { store } = await modules();
		shell.answer('ping_start', 'ping-7');
		store.pingSession.patch({ targets: ['a'], mode, tcpPort, interval });
		const outcome = await store.startPing();
		if (refused === null) {
			expect(outcome).toBe('running');
			expect(shell.callsOf('ping_start')).toHaveLength(1);
		} else {
			expect(outcome).toBe('invalid');
			expect(shell.calls).toEqual([]);
			const { t } = await import('./appearance');
			expect(worded(store.pingSession.get(), get(t))).toMatchObject({ running: false, error: refused });
		}
	});

	it('a Stop while ping_start is under way stops the late task at once', async () => {
		const { store } = await modules();
		shell.defer('ping_start');
		const started = store.startPing();
		await store.stopPing();
		shell.pending('ping_start')[0]?.resolve('ping-8');
		expect(await started).toBe('stale');
		expect(shell.callsOf('ping_stop')).toHaveLength(2);
		expect(store.pingSession.get().running).toBe(false);
	});

	it('a refused start leaves the view stopped and says why, on screen and in the console', async () => {
		const { store } = await modules();
		const console = vi.spyOn(globalThis.console, 'error').mockImplementation(() => {});
		shell.fail('ping_start', 'ping already running');
		expect(await store.startPing()).toBe('failed');
		expect(store.pingSession.get()).toMatchObject({ running: false, error: 'ping already running' });
		expect(console).toHaveBeenCalledWith('ping_start failed:', 'ping already running');
	});
});

describe('the view mount', () => {
	const recents = (pingTargets: string[] | null, recentPingTargets: string[] = []) => ({ recentRanges: [], recentPingTargets, pingTargets });

	it('takes the saved settings and list on the first mount only, suggestions every time', async () => {
		const { store } = await modules({ pingMode: 'tcp', pingTcpPort: 22, pingIntervalSecs: 5 });
		shell.answer('get_recents', recents(['x', 'y'], ['r1']));
		await store.loadPingView(null);
		expect(store.pingSession.get()).toMatchObject({ mode: 'tcp', tcpPort: 22, interval: 5, targets: ['x', 'y'], activeTarget: 'x' });
		expect(get(store.pingSuggestions)).toEqual(['r1']);
		store.pingSession.patch({ interval: 9 });
		shell.answer('get_recents', recents(['z'], ['r2']));
		await store.loadPingView(null);
		expect(store.pingSession.get()).toMatchObject({ interval: 9, targets: ['x', 'y'] });
		expect(get(store.pingSuggestions)).toEqual(['r2']);
	});

	it('offers each recent target once, trimmed, without blanks', async () => {
		const { store } = await modules();
		shell.answer('get_recents', recents(null, [' 10.0.0.1 ', '10.0.0.1', '', '  ', 'gw', 'gw']));
		await store.loadPingView(null);
		expect(get(store.pingSuggestions)).toEqual(['10.0.0.1', 'gw']);
	});

	it('follows a monitor it did not start by its task id, until that monitor is stopped from anywhere', async () => {
		const { store } = await modules();
		// A reloaded page: no task of its own.
		store.pingGate.forget();
		shell.answer('get_recents', recents(['10.0.0.1']));
		shell.answer('get_running_tasks', [{ kind: 'ping', label: 'Ping', detail: '', percent: null, phase: null, taskId: 'ping-4' }]);
		await store.loadPingView(null);
		expect(store.pingSession.get().running).toBe(true);
		expect(store.pingUpdateEvent(pingUpdate('10.0.0.1', 2.5, { taskId: 'ping-4' }))).toBe(true);
		expect(store.pingUpdateEvent(pingUpdate('10.0.0.1', 2.5, { taskId: 'ping-3' }))).toBe(false);
		expect(store.targetSummary('10.0.0.1').count).toBe(1);
		// Stopped from the running-task list: its done event ends the running state.
		expect(store.pingDoneEvent('ping-4')).toBe(true);
		expect(store.pingSession.get().running).toBe(false);
	});

	it('shows stopped when the running-task list has no monitor, and leaves a start under way alone', async () => {
		const { store } = await modules();
		store.pingSession.patch({ running: true });
		shell.answer('get_running_tasks', []);
		await store.loadPingView(null);
		expect(store.pingSession.get().running).toBe(false);
		expect(store.pingGate.currentTaskId).toBeNull();

		// The list was read before a start that is now under way: it knows nothing of it.
		shell.defer('get_running_tasks');
		const mounted = store.loadPingView(null);
		await vi.waitFor(() => expect(shell.pending('get_running_tasks')).toHaveLength(1));
		shell.defer('ping_start');
		const started = store.startPing();
		shell.pending('get_running_tasks')[0]?.resolve([]);
		await mounted;
		expect(store.pingSession.get().running).toBe(true);
		shell.pending('ping_start')[0]?.resolve('ping-9');
		expect(await started).toBe('running');
		expect(store.pingGate.currentTaskId).toBe('ping-9');
	});

	it('keeps at most 128 saved targets and learns of a running monitor', async () => {
		const { store } = await modules();
		shell.answer('get_recents', recents(Array.from({ length: 130 }, (_, i) => `h${i}`)));
		shell.answer('get_running_tasks', [{ kind: 'ping', label: 'Ping', detail: '', percent: null, phase: null }]);
		await store.loadPingView(null);
		expect(store.pingSession.get().targets).toHaveLength(128);
		expect(store.pingSession.get().running).toBe(true);
	});

	it.each([
		// Nothing was active, so the added one is.
		['a new address is added, trimmed, and saved at once', ' 10.0.0.5 ', ['127.0.0.1', '10.0.0.5'], 1, '10.0.0.5'],
		['a listed one changes nothing', '127.0.0.1', ['127.0.0.1'], 0, '127.0.0.1'],
		['a blank one changes nothing', '  ', ['127.0.0.1'], 0, '127.0.0.1']
	])('a target in the address: %s', async (_name, query, targets, saves, active) => {
		const { store } = await modules();
		shell.fail('get_recents', 'no state');
		await store.loadPingView(query);
		expect(store.pingSession.get().targets).toEqual(targets);
		expect(shell.callsOf('set_ping_targets')).toHaveLength(saves);
		expect(store.pingSession.get().activeTarget).toBe(active);
	});
});

describe('exports', () => {
	it('sum up every listed target in list order, a formula-like name made harmless', async () => {
		const { store, feed } = await modules();
		store.pingSession.patch({ targets: ['=cmd|x', 'quiet', '10.0.0.1'] });
		feed(10.5, '10.0.0.1');
		feed(null, '10.0.0.1');
		feed(20, '10.0.0.1');
		feed(3, '=cmd|x');
		const text = csvText(['target'], store.pingSummaryRows());
		expect(text.split('\n').slice(1)).toEqual([
			"'=cmd|x,3.000,1,0,0,3.000,3.00,3.000,ok",
			'quiet,,0,0,,,,,',
			'10.0.0.1,20.000,3,1,33.3,10.500,15.25,20.000,ok'
		]);
	});
});
