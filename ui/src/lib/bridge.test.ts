import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as bridge from './bridge';
import { REVEAL_TIMEOUT_MS, reveal } from './bridge';
import { defaultConfig } from './config';
import { installFakeShell } from './testing/fakeShell';

// A hand-driven stand-in for the browser's animation frames: nothing runs until
// the test says a frame happened, which is how a hidden WebKit window behaves.
let frames: Array<() => void> = [];
function runFrame() {
	const due = frames;
	frames = [];
	for (const callback of due) callback();
}

function stubPage(visibility: DocumentVisibilityState) {
	vi.stubGlobal('document', { visibilityState: visibility });
	vi.stubGlobal('requestAnimationFrame', (callback: () => void) => {
		frames.push(callback);
		return frames.length;
	});
}

beforeEach(() => {
	vi.useFakeTimers();
	frames = [];
});

afterEach(() => {
	vi.useRealTimers();
	vi.unstubAllGlobals();
});

type Step = 'frame' | `wait ${number}`;

describe('reveal', () => {
	// Each row: the page's visibility at start, what then happens, and how many
	// show calls there must be after each step (one entry per step).
	const cases: Array<{ name: string; visibility: DocumentVisibilityState; steps: Step[]; shows: number[] }> = [
		{ name: 'a hidden page shows at once, before any frame', visibility: 'hidden', steps: ['frame', 'frame', `wait ${REVEAL_TIMEOUT_MS}`], shows: [1, 1, 1] },
		{ name: 'two frames show before the timeout, which then does nothing', visibility: 'visible', steps: ['frame', 'frame', `wait ${REVEAL_TIMEOUT_MS}`], shows: [0, 1, 1] },
		{ name: 'one frame is not enough: the page has not painted yet', visibility: 'visible', steps: ['frame', `wait ${REVEAL_TIMEOUT_MS - 1}`], shows: [0, 0] },
		{ name: 'no frames at all: the timeout shows the window', visibility: 'visible', steps: [`wait ${REVEAL_TIMEOUT_MS - 1}`, 'wait 1'], shows: [0, 1] },
		{ name: 'frames arriving after the timeout do not show again', visibility: 'visible', steps: [`wait ${REVEAL_TIMEOUT_MS}`, 'frame', 'frame', 'frame'], shows: [1, 1, 1, 1] },
		{ name: 'a frame, then the timeout, then the second frame', visibility: 'visible', steps: ['frame', `wait ${REVEAL_TIMEOUT_MS}`, 'frame'], shows: [0, 1, 1] }
	];

	it.each(cases)('$name', async ({ visibility, steps, shows }) => {
		stubPage(visibility);
		const show = vi.fn(() => Promise.resolve());
		const revealed = reveal(show);
		const seen: number[] = [];
		for (const step of steps) {
			if (step === 'frame') runFrame();
			else await vi.advanceTimersByTimeAsync(Number(step.slice('wait '.length)));
			seen.push(show.mock.calls.length);
		}
		expect(seen).toEqual(shows);
		await vi.advanceTimersByTimeAsync(10 * REVEAL_TIMEOUT_MS);
		runFrame();
		runFrame();
		expect(show).toHaveBeenCalledTimes(1);
		await expect(revealed).resolves.toBeUndefined();
	});

	it('settles even when the shell refuses to show the window', async () => {
		stubPage('hidden');
		const error = vi.spyOn(console, 'error').mockImplementation(() => {});
		const show = vi.fn(() => Promise.reject(new Error('no such window')));
		await expect(reveal(show)).resolves.toBeUndefined();
		expect(show).toHaveBeenCalledTimes(1);
		expect(error).toHaveBeenCalledOnce();
	});

	it('reaches the shell through the default show when none is given', async () => {
		stubPage('hidden');
		const shellShow = vi.fn(() => Promise.resolve());
		vi.stubGlobal('window', { __quorvel: { window: { show: shellShow } } });
		await reveal();
		expect(shellShow).toHaveBeenCalledTimes(1);
	});
});

describe('the command wrappers', () => {
	// Each row: a wrapper call and the request the shell must receive. A
	// command without arguments is sent without an argument object.
	const probeArgs = {
		range: '10.0.0.0/30',
		scanPorts: true,
		portPreset: 'custom',
		customPorts: '22',
		timeoutMs: 1000,
		concurrency: 64,
		discoveryMethod: 'auto',
		allowPublic: false
	};
	const cases: Array<{ name: string; call: () => Promise<unknown>; cmd: string; args: unknown }> = [
		{ name: 'resolve_close', call: () => bridge.resolveClose('tray'), cmd: 'resolve_close', args: { action: 'tray' } },
		{ name: 'get_dashboard', call: () => bridge.getDashboard(), cmd: 'get_dashboard', args: undefined },
		{ name: 'get_scan_hosts', call: () => bridge.getScanHosts(), cmd: 'get_scan_hosts', args: undefined },
		{ name: 'probe_start', call: () => bridge.probeStart(probeArgs), cmd: 'probe_start', args: { args: probeArgs } },
		{ name: 'probe_stop', call: () => bridge.probeStop(), cmd: 'probe_stop', args: undefined },
		{
			name: 'ping_start',
			call: () => bridge.pingStart({ targets: ['a'], mode: 'icmp', tcpPort: 443, intervalSecs: 1 }),
			cmd: 'ping_start',
			args: { args: { targets: ['a'], mode: 'icmp', tcpPort: 443, intervalSecs: 1 } }
		},
		{ name: 'ping_stop', call: () => bridge.pingStop(), cmd: 'ping_stop', args: undefined },
		{ name: 'set_ping_targets', call: () => bridge.setPingTargets(['a', 'b']), cmd: 'set_ping_targets', args: { targets: ['a', 'b'] } },
		{
			name: 'dns_query',
			call: () => bridge.dnsQuery({ name: 'example.org', recordType: 'A' }),
			cmd: 'dns_query',
			args: { args: { name: 'example.org', recordType: 'A' } }
		},
		{
			name: 'traceroute_start',
			call: () => bridge.tracerouteStart({ target: '8.8.8.8', maxHops: 30, probesPerHop: 3 }),
			cmd: 'traceroute_start',
			args: { args: { target: '8.8.8.8', maxHops: 30, probesPerHop: 3 } }
		},
		{ name: 'traceroute_stop', call: () => bridge.tracerouteStop(), cmd: 'traceroute_stop', args: undefined },
		{
			name: 'snmp_get',
			call: () => bridge.snmpGet({ host: 'h', community: 'c', oids: [] }),
			cmd: 'snmp_get',
			args: { args: { host: 'h', community: 'c', oids: [] } }
		},
		{
			name: 'snmp_start',
			call: () => bridge.snmpStart({ host: 'h', community: 'c', intervalSecs: 30, oids: [] }),
			cmd: 'snmp_start',
			args: { args: { host: 'h', community: 'c', intervalSecs: 30, oids: [] } }
		},
		{ name: 'snmp_stop', call: () => bridge.snmpStop(), cmd: 'snmp_stop', args: undefined },
		{ name: 'get_snmp_devices', call: () => bridge.getSnmpDevices(), cmd: 'get_snmp_devices', args: undefined },
		{ name: 'get_snmp_community', call: () => bridge.getSnmpCommunity('h'), cmd: 'get_snmp_community', args: { host: 'h' } },
		{ name: 'list_interfaces_cmd', call: () => bridge.listInterfaces(), cmd: 'list_interfaces_cmd', args: undefined },
		{
			name: 'traffic_start',
			call: () => bridge.trafficStart({ interface: 'all', intervalSecs: 1 }),
			cmd: 'traffic_start',
			args: { args: { interface: 'all', intervalSecs: 1 } }
		},
		{ name: 'traffic_stop', call: () => bridge.trafficStop(), cmd: 'traffic_stop', args: undefined },
		{
			name: 'http_probe',
			call: () => bridge.httpProbe({ url: 'https://example.org', method: 'GET', timeoutMs: 8000 }),
			cmd: 'http_probe',
			args: { args: { url: 'https://example.org', method: 'GET', timeoutMs: 8000 } }
		},
		{
			name: 'bandwidth_test',
			call: () => bridge.bandwidthTest({ url: 'http://h/x', mode: 'download', maxBytes: 8388608, timeoutSecs: 30 }),
			cmd: 'bandwidth_test',
			args: { args: { url: 'http://h/x', mode: 'download', maxBytes: 8388608, timeoutSecs: 30 } }
		},
		{ name: 'wake_on_lan', call: () => bridge.wakeOnLan({ mac: 'aa:bb:cc:dd:ee:ff' }), cmd: 'wake_on_lan', args: { args: { mac: 'aa:bb:cc:dd:ee:ff' } } },
		{ name: 'get_topology', call: () => bridge.getTopology(), cmd: 'get_topology', args: undefined },
		{ name: 'get_recents', call: () => bridge.getRecents(), cmd: 'get_recents', args: undefined },
		{ name: 'get_running_tasks', call: () => bridge.getRunningTasks(), cmd: 'get_running_tasks', args: undefined },
		{ name: 'stop_task', call: () => bridge.stopTask('ping'), cmd: 'stop_task', args: { kind: 'ping' } },
		{ name: 'check_for_updates', call: () => bridge.checkForUpdates(), cmd: 'check_for_updates', args: undefined },
		{ name: 'get_downloaded_update', call: () => bridge.getDownloadedUpdate(), cmd: 'get_downloaded_update', args: undefined },
		{
			name: 'download_update',
			call: () => bridge.downloadUpdate('1.2.0', 'attempt-1', null),
			cmd: 'download_update',
			args: { latestVersion: '1.2.0', attemptId: 'attempt-1', releaseNotes: null }
		},
		{ name: 'cancel_update_download', call: () => bridge.cancelUpdateDownload(), cmd: 'cancel_update_download', args: undefined },
		{
			name: 'discard_downloaded_update',
			call: () => bridge.discardDownloadedUpdate('1.2.0-5'),
			cmd: 'discard_downloaded_update',
			args: { cacheId: '1.2.0-5' }
		},
		{
			name: 'install_downloaded_update',
			call: () => bridge.installDownloadedUpdate('1.2.0-5'),
			cmd: 'install_downloaded_update',
			args: { cacheId: '1.2.0-5' }
		}
	];

	it.each(cases)('$name sends exactly its argument object', async ({ call, cmd, args }) => {
		const shell = installFakeShell();
		await call();
		expect(shell.calls).toEqual([{ cmd, args }]);
	});

	it('passes the answer of get_config through the normalisation', async () => {
		const shell = installFakeShell();
		shell.answer('get_config', { ...defaultConfig(), scanConcurrency: 500, pingMode: 'TCP', closeBehavior: 'minimize' });
		const config = await bridge.getConfig();
		expect(config).toMatchObject({ scanConcurrency: 128, pingMode: 'icmp', closeBehavior: 'ask' });
	});

	it('saves only a normalised configuration', async () => {
		const shell = installFakeShell();
		await bridge.saveConfig({ ...defaultConfig(), pingTcpPort: 443.6, pingAlertLossPercent: -3 });
		expect(shell.calls).toEqual([
			{ cmd: 'save_config', args: { config: { ...defaultConfig(), pingTcpPort: 444, pingAlertLossPercent: 0 } } }
		]);
	});

	it('rejects with the back end error text, unchanged', async () => {
		const shell = installFakeShell();
		shell.fail('probe_start', 'too_many_ports:512');
		await expect(bridge.probeStart(probeArgs)).rejects.toBe('too_many_ports:512');
	});

	it('rejects with a plain error outside the shell instead of throwing', async () => {
		vi.stubGlobal('window', {});
		await expect(bridge.getDashboard()).rejects.toThrow('not running inside the desktop shell');
	});

	it('sends the window background as red, green, blue and alpha', async () => {
		const shell = installFakeShell();
		await bridge.appWindow.setBackgroundColor([240, 242, 245, 255]);
		expect(shell.calls).toEqual([{ cmd: 'plugin:window|set_background_color', args: { color: [240, 242, 245, 255] } }]);
	});
});

describe('errorText', () => {
	it.each([
		{ error: 'probe already running', text: 'probe already running' },
		{ error: new Error('no such window'), text: 'no such window' },
		{ error: { message: 'from an object' }, text: 'from an object' },
		{ error: { message: 42 }, text: '[object Object]' },
		{ error: 404, text: '404' },
		{ error: null, text: 'null' }
	])('$text', ({ error, text }) => {
		expect(bridge.errorText(error)).toBe(text);
	});
});

describe('updateErrorText', () => {
	it.each([
		{ text: 'tasks-running', shown: 'Stop running tasks first.' },
		// Only the exact code is translated; a text that merely contains it is shown as it is.
		{ text: 'refused: tasks-running', shown: 'refused: tasks-running' },
		{ text: 'signature mismatch', shown: 'signature mismatch' }
	])('$text', ({ text, shown }) => {
		expect(bridge.updateErrorText(text, 'Stop running tasks first.')).toBe(shown);
	});
});
