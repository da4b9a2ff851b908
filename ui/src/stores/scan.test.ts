import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { installFakeShell, type FakeShell } from '$lib/testing/fakeShell';
import type { ProbeStartArgs } from '$lib/types';
import { host, port } from '$lib/scan/testing';

import type { ProbeSession } from './scan';

type Store = typeof import('./scan');

let shell: FakeShell;
let store: Store;
/** Every value the store published, the first (at subscription) left out. */
let published: ProbeSession[];

const TASK = 'probe-7';

// The scan store is a module that lives for the page's run: each test loads
// a fresh copy, with English texts.
beforeEach(async () => {
	vi.useFakeTimers();
	vi.resetModules();
	shell = installFakeShell();
	const appearance = await import('$stores/appearance');
	appearance.locale.set('en-US');
	store = await import('./scan');
	published = [];
	let first = true;
	store.probeSession.subscribe((value) => {
		if (first) first = false;
		else published.push(value);
	});
});

afterEach(() => {
	vi.useRealTimers();
	vi.unstubAllGlobals();
});

const session = () => get(store.probeSession);

/** Makes TASK the store's current task, as a resolved start does. */
function adopt(taskId = TASK) {
	// The only way in is the start protocol: a start whose command answers at once.
	shell.answer('probe_start', taskId);
	store.patchProbeSession({ range: '10.0.0.0/24' });
	return store.startScan();
}

describe('batching', () => {
	beforeEach(async () => {
		await adopt();
		published = [];
	});

	it('applies the events of one window in a single update, after 150 ms', async () => {
		store.scanStore.hostEvent(TASK, host('10.0.0.10'));
		store.scanStore.hostEvent(TASK, host('10.0.0.9'));
		expect(store.scanStore.progressEvent(TASK, { phase: 1, percent: 50, current: 1, total: 2 })).toBe(true);
		await vi.advanceTimersByTimeAsync(149);
		expect(published).toEqual([]);
		await vi.advanceTimersByTimeAsync(1);
		expect(published).toHaveLength(1);
		expect(session().hosts.map((h) => h.ip)).toEqual(['10.0.0.9', '10.0.0.10']);
		expect(session().selectedIp).toBe('10.0.0.9');
		expect(session().progress).toEqual({ phase: 1, percent: 50, current: 1, total: 2 });
	});

	it('keeps ports that arrive in the same batch as their host, drops those of an unseen address', async () => {
		const flushes: string[][] = [];
		store.onProbeHostsFlushed(({ newIps }) => flushes.push(newIps));
		store.scanStore.portsEvent(TASK, '10.0.0.5', [port(22, 'ssh')]);
		store.scanStore.hostEvent(TASK, host('10.0.0.5'));
		store.scanStore.portsEvent(TASK, '10.0.0.99', [port(80, 'http')]);
		await vi.advanceTimersByTimeAsync(150);
		expect(session().hosts).toEqual([host('10.0.0.5', { openPorts: [port(22, 'ssh')] })]);
		expect(flushes).toEqual([['10.0.0.5']]);

		// A later window: the ports of a known host replace its list.
		store.scanStore.portsEvent(TASK, '10.0.0.5', [port(443, 'https')]);
		await vi.advanceTimersByTimeAsync(150);
		expect(session().hosts[0]?.openPorts).toEqual([port(443, 'https')]);
		expect(flushes).toEqual([['10.0.0.5'], []]);
	});

	it('keeps a shown name and shown ports when a later report lacks them', async () => {
		store.scanStore.hostEvent(TASK, host('10.0.0.5', { hostname: 'nas.lan' }));
		store.scanStore.portsEvent(TASK, '10.0.0.5', [port(22, 'ssh')]);
		await vi.advanceTimersByTimeAsync(150);
		store.scanStore.hostEvent(TASK, host('10.0.0.5', { mac: 'aa:bb:cc:dd:ee:ff' }));
		await vi.advanceTimersByTimeAsync(150);
		expect(session().hosts).toEqual([
			host('10.0.0.5', { hostname: 'nas.lan', mac: 'aa:bb:cc:dd:ee:ff', openPorts: [port(22, 'ssh')] })
		]);
	});

	it('ignores events of other tasks and of none', async () => {
		store.scanStore.hostEvent('probe-6', host('10.0.0.1'));
		store.scanStore.hostEvent(undefined, host('10.0.0.2'));
		store.scanStore.portsEvent('', '10.0.0.1', [port(22)]);
		expect(store.scanStore.progressEvent('probe-8', { phase: 1, percent: 1, current: 1, total: 100 })).toBe(false);
		await vi.advanceTimersByTimeAsync(1000);
		expect(published).toEqual([]);
	});

	it('finishes at once with what is pending, and drops later events of the task', async () => {
		store.scanStore.hostEvent(TASK, host('10.0.0.3'));
		expect(store.scanStore.doneEvent(TASK, false)).toBe(true);
		store.scanStore.finish();
		expect(session()).toMatchObject({ running: false, progress: { phase: 1, percent: 0, current: 0, total: 0 } });
		expect(session().hosts.map((h) => h.ip)).toEqual(['10.0.0.3']);
		store.scanStore.hostEvent(TASK, host('10.0.0.4'));
		await vi.advanceTimersByTimeAsync(1000);
		expect(session().hosts.map((h) => h.ip)).toEqual(['10.0.0.3']);
	});
});

describe('events before the start command answers', () => {
	it('are held, then replayed host before ports, and shown at once', async () => {
		shell.defer('probe_start');
		store.patchProbeSession({ range: '10.0.0.0/24', hosts: [host('192.168.9.9')] });
		const started = store.startScan();
		store.scanStore.portsEvent(TASK, '10.0.0.5', [port(22, 'ssh')]);
		store.scanStore.hostEvent(TASK, host('10.0.0.5'));
		store.scanStore.hostEvent('probe-3', host('10.0.0.66')); // another task's: dropped at the answer
		store.scanStore.progressEvent(TASK, { phase: 1, percent: 10, current: 1, total: 10 });
		store.scanStore.progressEvent(TASK, { phase: 1, percent: 20, current: 2, total: 10 });
		await vi.advanceTimersByTimeAsync(1000);
		expect(session().hosts.map((h) => h.ip)).toEqual(['192.168.9.9']); // nothing applied yet

		shell.pending('probe_start')[0]?.resolve(TASK);
		await started;
		// The previous result is gone; no flush timer needed for the replay.
		expect(session()).toMatchObject({
			running: true,
			hosts: [host('10.0.0.5', { openPorts: [port(22, 'ssh')] })],
			selectedIp: '10.0.0.5',
			progress: { phase: 1, percent: 20, current: 2, total: 10 }
		});
	});

	it.each([
		[false, 'done'],
		[true, 'cancelled']
	])('a held done event (cancelled %s) ends the scan as %s and re-reads the recents', async (cancelled, answer) => {
		shell.defer('probe_start').answer('get_recents', { recentRanges: ['10.0.0.0/24'], recentPingTargets: [], pingTargets: null });
		store.patchProbeSession({ range: '10.0.0.0/24' });
		const started = store.startScan();
		store.scanStore.hostEvent(TASK, host('10.0.0.5'));
		expect(store.scanStore.doneEvent(TASK, cancelled)).toBe(false);
		shell.pending('probe_start')[0]?.resolve(TASK);
		expect(await started).toBe(answer);
		expect(session()).toMatchObject({ running: false, hosts: [host('10.0.0.5')] });
		expect(shell.callsOf('get_recents')).toHaveLength(1);
		expect(get(store.recentRanges)).toEqual(['10.0.0.0/24']);
		// the done was the task's last word: it is no longer current
		expect(store.scanStore.isCurrentTask(TASK)).toBe(false);
	});

	it('a stop while the command is under way makes its answer stale: the new task is stopped', async () => {
		shell.defer('probe_start');
		store.patchProbeSession({ range: '10.0.0.0/24' });
		const started = store.startScan();
		expect(get(store.starting)).toBe(true);
		store.scanStore.hostEvent(TASK, host('10.0.0.5'));
		await store.stopScan();
		shell.pending('probe_start')[0]?.resolve(TASK);
		expect(await started).toBe('stale');
		expect(shell.calls.map((c) => c.cmd)).toEqual(['probe_start', 'probe_stop', 'probe_stop']);
		expect(session()).toMatchObject({ running: false, hosts: [] });
		expect(get(store.starting)).toBe(false);
		expect(store.scanStore.isCurrentTask(TASK)).toBe(false);
	});

	it('a stale answer clears a running flag set meanwhile', async () => {
		shell.defer('probe_start');
		store.patchProbeSession({ range: '10.0.0.0/24' });
		const started = store.startScan();
		await store.stopScan();
		// the view was left and mounted again: it saw the new task running
		store.patchProbeSession({ running: true });
		shell.pending('probe_start')[0]?.resolve(TASK);
		expect(await started).toBe('stale');
		expect(session().running).toBe(false);
	});

	it('a refusal that comes after a stop is still shown', async () => {
		shell.defer('probe_start');
		store.patchProbeSession({ range: '10.0.0.0/24' });
		const started = store.startScan();
		await store.stopScan();
		shell.pending('probe_start')[0]?.reject('probe already running');
		expect(await started).toBe('failed');
		expect(session()).toMatchObject({ running: false, errorMsg: 'probe already running' });
		expect(get(store.starting)).toBe(false);
	});
});

describe('startScan', () => {
	function sentArgs(index = 0): ProbeStartArgs {
		return (shell.callsOf('probe_start')[index]?.args as { args: ProbeStartArgs }).args;
	}

	it.each([
		{ name: 'an empty range', form: { range: '   ' }, error: 'Enter an IP range' },
		{ name: 'custom ports with nothing typed', form: { range: '10.0.0.1', portPreset: 'custom' as const, customPorts: ' ' }, error: 'Enter ports to scan' }
	])('refuses $name without a command', async ({ form, error }) => {
		store.patchProbeSession(form);
		await store.startScan();
		expect(shell.calls).toEqual([]);
		expect(session()).toMatchObject({ errorMsg: error, running: false });
	});

	it('sends the form as typed, ports trimmed, the saved concurrency', async () => {
		const { appConfig, defaultConfig, noteSavedConfig } = await import('$stores/config');
		noteSavedConfig({ ...defaultConfig(), scanConcurrency: 32 });
		// Typed in the settings on the way to 128, never saved.
		appConfig.set({ ...defaultConfig(), scanConcurrency: 1 });
		shell.answer('probe_start', TASK);
		store.patchProbeSession({ range: ' 10.0.0.0/24 ', portPreset: 'custom', customPorts: ' 22, 80 ', discoveryMethod: 'arp' });
		await store.startScan();
		expect(sentArgs()).toEqual({
			range: ' 10.0.0.0/24 ',
			scanPorts: true,
			portPreset: 'custom',
			customPorts: '22, 80',
			timeoutMs: 1000,
			concurrency: 32,
			discoveryMethod: 'arp',
			allowPublic: false
		});
	});

	it('leaves out empty custom ports and sends 64 without a configuration', async () => {
		shell.answer('probe_start', TASK);
		store.patchProbeSession({ range: '10.0.0.1', scanPorts: false, portPreset: 'custom', customPorts: '  ' });
		await store.startScan();
		expect(sentArgs()).toEqual({
			range: '10.0.0.1',
			scanPorts: false,
			portPreset: 'custom',
			timeoutMs: 1000,
			concurrency: 64,
			discoveryMethod: 'auto',
			allowPublic: false
		});
	});

	it('asks before a public range and sends the same arguments again with allowPublic', async () => {
		shell.fail('probe_start', 'public_range');
		store.patchProbeSession({ range: '8.8.8.0/30', errorMsg: 'old' });
		await store.startScan();
		expect(session()).toMatchObject({
			showPublicConfirm: true,
			errorMsg: 'Range includes public addresses; confirm to proceed',
			running: false
		});

		shell.answer('probe_start', TASK);
		await store.confirmPublicScan();
		expect(sentArgs(1)).toEqual({ ...sentArgs(0), allowPublic: true });
		expect(session()).toMatchObject({ showPublicConfirm: false, errorMsg: '', running: true });
	});

	it.each([
		['too_many_ports:512', 'Too many ports (max 512)'],
		['custom_ports_required', 'Enter ports to scan'],
		['probe already running', 'probe already running']
	])('shows the refusal %s as %s', async (text, message) => {
		shell.fail('probe_start', text);
		store.patchProbeSession({ range: '10.0.0.1' });
		await store.startScan();
		expect(session()).toMatchObject({ errorMsg: message, showPublicConfirm: false, running: false });
		expect(get(store.starting)).toBe(false);
	});

	it('does nothing while a start is under way or a scan runs', async () => {
		shell.defer('probe_start');
		store.patchProbeSession({ range: '10.0.0.1' });
		const first = store.startScan();
		await store.startScan();
		expect(shell.callsOf('probe_start')).toHaveLength(1);
		shell.pending('probe_start')[0]?.resolve(TASK);
		await first;
		await store.startScan();
		expect(shell.callsOf('probe_start')).toHaveLength(1);
	});

	it('cancelling the confirmation leaves the scan idle', async () => {
		shell.fail('probe_start', 'public_range');
		store.patchProbeSession({ range: '8.8.8.8' });
		await store.startScan();
		store.cancelPublicScan();
		expect(session()).toMatchObject({ showPublicConfirm: false, running: false });
		expect(shell.callsOf('probe_start')).toHaveLength(1);
	});
});

describe('stopScan', () => {
	it('drops the stopped task\'s own done event and resets the progress', async () => {
		await adopt();
		store.scanStore.hostEvent(TASK, host('10.0.0.1'));
		store.scanStore.progressEvent(TASK, { phase: 2, percent: 40, current: 2, total: 5 });
		await store.stopScan();
		expect(shell.callsOf('probe_stop')).toHaveLength(1);
		expect(session()).toMatchObject({ running: false, progress: { phase: 1, percent: 0, current: 0, total: 0 } });
		expect(session().hosts.map((h) => h.ip)).toEqual(['10.0.0.1']); // flushed, not lost
		expect(store.scanStore.doneEvent(TASK, true)).toBe(false);
	});
});

describe('showProbeError', () => {
	it.each([
		['public_range', { errorMsg: 'm', showPublicConfirm: true, running: false }],
		[undefined, { errorMsg: 'm', showPublicConfirm: false, running: true }] // the done event ends the run
	])('with code %s', async (code, expected) => {
		await adopt();
		store.scanStore.showProbeError('m', code);
		expect(session()).toMatchObject(expected);
	});

	it('maps in the current language', async () => {
		const { locale } = await import('$stores/appearance');
		locale.set('zh-CN');
		expect(store.mapProbeError('too_many_ports:512').message).toBe('端口数量过多（最多 512 个）');
	});
});

describe('loadScanView', () => {
	it('fills the default range, merges stored hosts when no scan runs, reads the recents', async () => {
		const { defaultConfig, noteSavedConfig } = await import('$stores/config');
		noteSavedConfig({ ...defaultConfig(), defaultCidr: '10.1.0.0/24' });
		shell
			.answer('get_running_tasks', [])
			.answer('get_scan_hosts', [host('10.1.0.9'), host('10.1.0.2')])
			.answer('get_recents', { recentRanges: ['10.1.0.0/24', '10.2.0.0/24'], recentPingTargets: [], pingTargets: null });
		await store.loadScanView();
		expect(session()).toMatchObject({ range: '10.1.0.0/24', running: false, selectedIp: '10.1.0.2' });
		expect(session().hosts.map((h) => h.ip)).toEqual(['10.1.0.2', '10.1.0.9']);
		expect(get(store.recentRanges)).toEqual(['10.1.0.0/24', '10.2.0.0/24']);
	});

	it('notices a running scan and keeps its hosts: the stored ones are the previous scan\'s', async () => {
		await adopt();
		store.scanStore.hostEvent(TASK, host('10.0.0.5', { mac: 'aa:bb:cc:dd:ee:01' }));
		await vi.advanceTimersByTimeAsync(150);
		// The view was left and is shown again while the scan runs.
		shell
			.answer('get_running_tasks', [{ kind: 'probe', label: 'Scan', detail: '', percent: 10, phase: 1 }])
			.answer('get_scan_hosts', [host('10.99.0.1'), host('10.99.0.2'), host('10.0.0.5')])
			.answer('get_recents', { recentRanges: ['10.99.0.0/24'], recentPingTargets: [], pingTargets: null });
		await store.loadScanView();
		expect(session().running).toBe(true);
		expect(session().hosts).toEqual([host('10.0.0.5', { mac: 'aa:bb:cc:dd:ee:01' })]);
		expect(get(store.recentRanges)).toEqual(['10.99.0.0/24']);

		// ... and after it ends the list is still this scan's alone.
		store.scanStore.hostEvent(TASK, host('10.0.0.6'));
		expect(store.scanStore.doneEvent(TASK, false)).toBe(true);
		store.scanStore.finish();
		expect(session().hosts.map((h) => h.ip)).toEqual(['10.0.0.5', '10.0.0.6']);
	});

	it('a running flag the back end has not reported yet also keeps the stored hosts out', async () => {
		shell.answer('get_running_tasks', []).answer('get_scan_hosts', [host('10.99.0.1')]).answer('get_recents', {
			recentRanges: [],
			recentPingTargets: [],
			pingTargets: null
		});
		store.patchProbeSession({ running: true, hosts: [host('10.0.0.5')] });
		await store.loadScanView();
		expect(session().hosts.map((h) => h.ip)).toEqual(['10.0.0.5']);
	});

	it('a scan started while the stored hosts are being read does not get them', async () => {
		shell.answer('get_running_tasks', []).defer('get_scan_hosts').answer('get_recents', {
			recentRanges: [],
			recentPingTargets: [],
			pingTargets: null
		});
		const loading = store.loadScanView();
		await vi.advanceTimersByTimeAsync(0);
		expect(shell.callsOf('get_scan_hosts')).toHaveLength(1);
		await adopt();
		store.scanStore.hostEvent(TASK, host('10.0.0.5'));
		await vi.advanceTimersByTimeAsync(150);
		shell.pending('get_scan_hosts')[0]?.resolve([host('10.99.0.1')]);
		await loading;
		expect(session().hosts.map((h) => h.ip)).toEqual(['10.0.0.5']);
	});

	it('keeps a typed range, and stops reading at the first failure', async () => {
		shell.fail('get_running_tasks', 'Command get_running_tasks not found').answer('get_scan_hosts', [host('10.1.0.9')]);
		store.patchProbeSession({ range: '192.168.5.0/24' });
		await store.loadScanView();
		expect(session()).toMatchObject({ range: '192.168.5.0/24', running: false, hosts: [] });
		expect(shell.calls.map((c) => c.cmd)).toEqual(['get_running_tasks']);
	});
});

describe('the public-range confirmation', () => {
	function sentArgs(index: number): ProbeStartArgs {
		return (shell.callsOf('probe_start')[index]?.args as { args: ProbeStartArgs }).args;
	}

	it('sends the refused arguments, not what the form holds by then', async () => {
		shell.fail('probe_start', 'public_range');
		store.patchProbeSession({ range: '198.51.100.7', portPreset: 'custom', customPorts: '22' });
		await store.startScan();
		expect(session().showPublicConfirm).toBe(true);
		// Whatever reaches the form meanwhile (the fields are disabled, but the
		// store can still be patched) changes nothing of the confirmed start.
		store.patchProbeSession({ range: '203.0.113.9', customPorts: '80', discoveryMethod: 'icmp', scanPorts: false });
		shell.answer('probe_start', TASK);
		await store.confirmPublicScan();
		expect(shell.callsOf('probe_start')).toHaveLength(2);
		expect(sentArgs(1)).toEqual({ ...sentArgs(0), allowPublic: true });
		expect(sentArgs(1).range).toBe('198.51.100.7');
	});

	it('after a refusal by the running task, confirms the arguments that task was started with', async () => {
		shell.answer('probe_start', TASK);
		store.patchProbeSession({ range: '198.51.100.0/30' });
		await store.startScan();
		store.scanStore.showProbeError('Range includes public addresses; confirm to proceed', 'public_range');
		store.patchProbeSession({ range: '10.0.0.1' });
		shell.answer('probe_start', 'probe-8');
		await store.confirmPublicScan();
		expect(sentArgs(1)).toEqual({ ...sentArgs(0), allowPublic: true });
	});

	it('is forgotten once cancelled: the next start takes the form again', async () => {
		shell.fail('probe_start', 'public_range');
		store.patchProbeSession({ range: '198.51.100.7' });
		await store.startScan();
		store.cancelPublicScan();
		store.patchProbeSession({ range: '10.0.0.1' });
		shell.answer('probe_start', TASK);
		await store.startScan();
		expect(sentArgs(1)).toMatchObject({ range: '10.0.0.1', allowPublic: false });
	});
});

describe('the error banner and the language', () => {
	async function switchTo(locale: 'zh-CN' | 'en-US') {
		(await import('$stores/appearance')).locale.set(locale);
	}

	it.each([
		{ name: 'the view\'s own refusal', refusal: null, zh: '请填写 IP 范围', en: 'Enter an IP range', form: { range: ' ' } },
		{ name: 'a coded refusal', refusal: 'too_many_ports:512', zh: '端口数量过多（最多 512 个）', en: 'Too many ports (max 512)', form: {} },
		{ name: 'the public-range refusal', refusal: 'public_range', zh: '扫描范围包含公网地址，请确认后继续', en: 'Range includes public addresses; confirm to proceed', form: {} },
		{ name: 'a back-end text', refusal: 'probe already running', zh: 'probe already running', en: 'probe already running', form: {} }
	])('$name: shown in Chinese, then in English after the switch', async ({ refusal, zh, en, form }) => {
		await switchTo('zh-CN');
		if (refusal !== null) shell.fail('probe_start', refusal);
		store.patchProbeSession({ range: '10.0.0.1', ...form });
		await store.startScan();
		expect(session().errorMsg).toBe(zh);
		await switchTo('en-US');
		expect(session().errorMsg).toBe(en);
		await switchTo('zh-CN');
		expect(session().errorMsg).toBe(zh);
	});

	it('a coded error of the running task follows the language too', async () => {
		await adopt();
		store.scanStore.showProbeError(...messageOf(store.scanStore.mapProbeError('too_many_ports:512')));
		await switchTo('zh-CN');
		expect(session().errorMsg).toBe('端口数量过多（最多 512 个）');
	});

	it('a banner replaced since is left alone by a later switch', async () => {
		store.patchProbeSession({ range: '' });
		await store.startScan();
		expect(session().errorMsg).toBe('Enter an IP range');
		store.scanStore.showProbeError('scan failed: socket closed');
		await switchTo('zh-CN');
		expect(session().errorMsg).toBe('scan failed: socket closed');
	});
});

function messageOf(error: { message: string; code?: string; own?: import('$lib/scan/errors').OwnText }) {
	return [error.message, error.code, error.own] as const;
}
