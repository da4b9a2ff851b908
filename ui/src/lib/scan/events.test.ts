// The scan's events as the shell delivers them, through the page's listeners
// into the scan store and on to the Overview.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { installFakeShell, type FakeShell } from '$lib/testing/fakeShell';
import { host, port } from './testing';

let shell: FakeShell;
let store: typeof import('$stores/scan');
let shellStores: typeof import('$stores/shell');

const TASK = 'probe-2';

beforeEach(async () => {
	vi.useFakeTimers();
	vi.resetModules();
	shell = installFakeShell();
	shell.answer('get_dashboard', { onlineHosts: 0, pingActive: 0, trafficRxPerSec: 0, snmpDevices: 0 }).answer('get_scan_hosts', []);
	(await import('$stores/appearance')).locale.set('en-US');
	store = await import('$stores/scan');
	shellStores = await import('$stores/shell');
	const { registerBackendListeners } = await import('$stores/backend');
	await registerBackendListeners(store.scanStore);
});

afterEach(() => {
	vi.useRealTimers();
	vi.unstubAllGlobals();
});

describe('scan events', () => {
	it('reach the scan view and the Overview, ports sent before the answer included', async () => {
		shell.defer('probe_start');
		store.patchProbeSession({ range: '10.0.0.0/24' });
		const started = store.startScan();
		shell.emit('probe:host', { taskId: TASK, host: host('10.0.0.10') });
		shell.emit('probe:ports', { taskId: TASK, ip: '10.0.0.10', openPorts: [port(22, 'ssh')] });
		shell.pending('probe_start')[0]?.resolve(TASK);
		await started;
		shell.emit('probe:host', { taskId: TASK, host: host('10.0.0.9', { hostname: 'printer' }) });
		await vi.advanceTimersByTimeAsync(150);

		expect(get(store.probeSession).hosts).toEqual([
			host('10.0.0.9', { hostname: 'printer' }),
			host('10.0.0.10', { openPorts: [port(22, 'ssh')] })
		]);
		const home = get(shellStores.homeSession);
		expect(home.hosts.map((h) => h.ip)).toEqual(['10.0.0.9', '10.0.0.10']);
		expect(home.stats.onlineHosts).toBe(2);
		const messages = get(shellStores.logs).map((entry) => entry.message);
		expect(messages).toContain('Host found: 10.0.0.10');
		expect(messages).toContain('Host found: 10.0.0.9');
	});

	it('a public-range error of the running task opens the confirmation', async () => {
		shell.answer('probe_start', TASK);
		store.patchProbeSession({ range: '10.0.0.0/24' });
		await store.startScan();
		shell.emit('probe:error', { taskId: TASK, message: 'public_range_requires_confirm', code: 'public_range' });
		expect(get(store.probeSession)).toMatchObject({
			showPublicConfirm: true,
			running: false,
			errorMsg: 'Range includes public addresses; confirm to proceed'
		});
	});

	it('a coded error of the running task follows a later change of language, a back-end text does not', async () => {
		shell.answer('probe_start', TASK);
		store.patchProbeSession({ range: '10.0.0.0/24' });
		await store.startScan();
		const { locale } = await import('$stores/appearance');
		shell.emit('probe:error', { taskId: TASK, message: 'too_many_ports:512' });
		locale.set('zh-CN');
		expect(get(store.probeSession).errorMsg).toBe('端口数量过多（最多 512 个）');
		shell.emit('probe:error', { taskId: TASK, message: 'neighbour table unreadable' });
		locale.set('en-US');
		expect(get(store.probeSession).errorMsg).toBe('neighbour table unreadable');
	});
});
