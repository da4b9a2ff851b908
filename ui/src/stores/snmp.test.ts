import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { dictionaries } from '$lib/i18n';
import { installFakeShell, type FakeShell } from '$lib/testing/fakeShell';
import { worded } from '$lib/testing/messages';
import type { SnmpDevice } from '$lib/types';

const HOST = '10.30.0.5';
const SECRET = 'n0t-public-7731';

let shell: FakeShell;
let consoleLines: unknown[][];

async function freshStore() {
	vi.resetModules();
	shell = installFakeShell();
	const store = await import('./snmp');
	(await import('./appearance')).locale.set('en-US');
	store.snmpSession.patch({ host: HOST });
	return store;
}

const device = (host: string, online = true): SnmpDevice => ({ host, sysName: 'core-sw', lastSeen: 1_700_000_000, online });
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
	consoleLines = [];
	for (const level of ['log', 'info', 'warn', 'error', 'debug'] as const) {
		vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void consoleLines.push(args));
	}
});

afterEach(() => {
	vi.unstubAllGlobals();
	vi.restoreAllMocks();
});

describe('the community remembered by the back end', () => {
	it('is filled in when the view is shown, for the host in the field', async () => {
		const store = await freshStore();
		shell.answer('get_running_tasks', []).answer('get_snmp_devices', []);
		shell.answer('get_snmp_community', (args: unknown) => ((args as { host: string }).host === HOST ? SECRET : null));
		await store.loadSnmpView();
		expect(shell.callsOf('get_snmp_community').map((call) => call.args)).toEqual([{ host: HOST }]);
		expect(store.snmpSession.get().community).toBe(SECRET);
	});

	// Each row: what the back end answers for the host, and the community the field then holds.
	it.each([
		{ stored: SECRET, community: SECRET },
		{ stored: null, community: 'public' },
		{ stored: '', community: 'public' }
	])('leaving the host field with stored $stored leaves "$community"', async ({ stored, community }) => {
		const store = await freshStore();
		store.snmpSession.patch({ host: `  ${HOST} ` });
		shell.answer('get_snmp_community', stored);
		await store.hostFieldLeft();
		expect(shell.callsOf('get_snmp_community').map((call) => call.args)).toEqual([{ host: HOST }]);
		expect(store.snmpSession.get().community).toBe(community);
	});

	it('is asked for the trimmed host when the view is shown too, as when the field is left', async () => {
		const store = await freshStore();
		store.snmpSession.patch({ host: ` ${HOST}\t` });
		shell.answer('get_running_tasks', []).answer('get_snmp_devices', []).answer('get_snmp_community', SECRET);
		await store.loadSnmpView();
		expect(shell.callsOf('get_snmp_community').map((call) => call.args)).toEqual([{ host: HOST }]);
		expect(store.snmpSession.get().community).toBe(SECRET);
	});

	it('a blank host field asks nothing', async () => {
		const store = await freshStore();
		store.snmpSession.patch({ host: '   ' });
		await store.hostFieldLeft();
		expect(shell.calls).toEqual([]);
	});

	it('an answer that arrives after the user typed another host is not put in front of that host', async () => {
		const store = await freshStore();
		shell.defer('get_snmp_community');
		const left = store.hostFieldLeft();
		store.snmpSession.patch({ host: '10.30.0.6' });
		shell.pending('get_snmp_community')[0]?.resolve(SECRET);
		await left;
		expect(store.snmpSession.get().community).toBe('public');
	});

	it('a failed lookup keeps the field', async () => {
		const store = await freshStore();
		shell.fail('get_snmp_community', 'state not managed');
		await store.hostFieldLeft();
		expect(store.snmpSession.get().community).toBe('public');
	});
});

describe('showing the view', () => {
	it('notes a running poll and takes a non-empty device list', async () => {
		const store = await freshStore();
		shell.answer('get_running_tasks', [{ kind: 'snmp', label: 'SNMP', detail: HOST, percent: null, phase: null }]);
		shell.answer('get_snmp_devices', [device(HOST)]);
		await store.loadSnmpView();
		expect(store.snmpSession.get()).toMatchObject({ polling: true, devices: [device(HOST)] });
	});

	it('keeps the shown devices when the back end lists none, and stops at the first failure', async () => {
		const store = await freshStore();
		store.snmpSession.patch({ devices: [device('10.30.0.9')] });
		shell.answer('get_running_tasks', []).answer('get_snmp_devices', []);
		await store.loadSnmpView();
		expect(store.snmpSession.get()).toMatchObject({ polling: false, devices: [device('10.30.0.9')] });

		shell.fail('get_running_tasks', 'busy');
		await store.loadSnmpView();
		expect(shell.callsOf('get_snmp_devices')).toHaveLength(1);
	});
});

describe('one read', () => {
	it('sends host and community with no OIDs, shows the entries and re-reads the devices', async () => {
		const store = await freshStore();
		store.snmpSession.patch({ community: SECRET, error: 'old', entries: [{ oid: '1', value: 'stale' }] });
		const entries = [{ oid: '1.3.6.1.2.1.1.5.0', value: 'core-sw' }];
		shell.answer('snmp_get', entries).answer('get_snmp_devices', [device(HOST)]);
		await store.querySnmp();
		expect(shell.callsOf('snmp_get').map((call) => call.args)).toEqual([{ args: { host: HOST, community: SECRET, oids: [] } }]);
		expect(store.snmpSession.get()).toMatchObject({ loading: false, error: '', entries, devices: [device(HOST)] });
	});

	it('shows a failed read as the error and no entries', async () => {
		const store = await freshStore();
		store.snmpSession.patch({ entries: [{ oid: '1', value: 'stale' }] });
		shell.fail('snmp_get', 'ReceiveError');
		await store.querySnmp();
		expect(store.snmpSession.get()).toMatchObject({ loading: false, error: 'ReceiveError', entries: [] });
		expect(shell.callsOf('get_snmp_devices')).toHaveLength(0);
	});

	it('does nothing while a read or a poll runs', async () => {
		const store = await freshStore();
		shell.defer('snmp_get');
		void store.querySnmp();
		await store.querySnmp();
		store.snmpSession.patch({ loading: false, polling: true });
		await store.querySnmp();
		expect(shell.callsOf('snmp_get')).toHaveLength(1);
	});
});

describe('polling', () => {
	it('starts with the form values and takes the poll updates of the answered task', async () => {
		const store = await freshStore();
		store.snmpSession.patch({ community: SECRET, intervalSecs: 10, error: 'old' });
		shell.answer('snmp_start', 'snmp-3');
		expect(await store.startSnmpPoll()).toBe('running');
		expect(shell.callsOf('snmp_start').map((call) => call.args)).toEqual([
			{ args: { host: HOST, community: SECRET, intervalSecs: 10, oids: [] } }
		]);
		expect(store.snmpSession.get()).toMatchObject({ polling: true, error: '' });
		const entries = [{ oid: '1.3.6.1.2.1.1.3.0', value: '42' }];
		expect(store.snmpUpdateEvent({ host: HOST, sysName: null, entries, timestamp: 5, taskId: 'snmp-3' })).toBe(true);
		expect(store.snmpSession.get().entries).toEqual(entries);
	});

	it('a cycle that answers after failed ones clears their error, and a later failure shows again', async () => {
		const store = await freshStore();
		shell.answer('snmp_start', 'snmp-3');
		await store.startSnmpPoll();
		expect(store.snmpErrorEvent('snmp-3', 'ReceiveError')).toBe(true);
		expect(store.snmpSession.get().error).toBe('ReceiveError');
		const entries = [{ oid: '1.3.6.1.2.1.1.5.0', value: 'core-sw' }];
		store.snmpUpdateEvent({ host: HOST, sysName: 'core-sw', entries, timestamp: 7, taskId: 'snmp-3' });
		expect(store.snmpSession.get()).toMatchObject({ error: '', entries, polling: true });
		store.snmpErrorEvent('snmp-3', 'ReceiveError');
		expect(store.snmpSession.get().error).toBe('ReceiveError');
	});

	it.each([
		{ intervalSecs: null, sent: null },
		{ intervalSecs: 4, sent: null },
		{ intervalSecs: 5, sent: 5 },
		{ intervalSecs: 7.5, sent: null },
		{ intervalSecs: 4_294_967_295, sent: 4_294_967_295 },
		{ intervalSecs: 4_294_967_296, sent: null }
	])('an interval of $intervalSecs is sent as $sent, else refused naming the field and its range', async ({ intervalSecs, sent }) => {
		const store = await freshStore();
		store.snmpSession.patch({ intervalSecs });
		shell.answer('snmp_start', 'snmp-1');
		const outcome = await store.startSnmpPoll();
		if (sent === null) {
			expect(outcome).toBe('invalid');
			expect(shell.calls).toEqual([]);
			expect(worded(store.snmpSession.get(), dictionaries['en-US'])).toMatchObject({ polling: false, error: 'Interval (s): enter a whole number of at least 5' });
		} else {
			expect(shell.callsOf('snmp_start')[0]?.args).toMatchObject({ args: { intervalSecs: sent } });
		}
	});

	it('shows a refused start and is not polling', async () => {
		const store = await freshStore();
		shell.fail('snmp_start', 'snmp poll already running');
		expect(await store.startSnmpPoll()).toBe('failed');
		expect(store.snmpSession.get()).toMatchObject({ polling: false, error: 'snmp poll already running' });
		expect(store.snmpGate.currentTaskId).toBeNull();
	});

	it('a stop drops the poll task own done and later updates; a cycle that was under way still shows', async () => {
		const store = await freshStore();
		shell.answer('snmp_start', 'snmp-3');
		await store.startSnmpPoll();
		await store.stopSnmpPoll();
		expect(shell.callsOf('snmp_stop')).toHaveLength(1);
		expect(store.snmpSession.get().polling).toBe(false);
		expect(store.snmpUpdateEvent({ host: HOST, sysName: null, entries: [], timestamp: 5, taskId: 'snmp-3' })).toBe(true);
		expect(store.snmpDoneEvent('snmp-3')).toBe(false);
		expect(store.snmpUpdateEvent({ host: HOST, sysName: null, entries: [], timestamp: 6, taskId: 'snmp-3' })).toBe(false);
		expect(store.snmpSession.get().polling).toBe(false);
	});
});

describe('the community as a secret', () => {
	it('reaches no console line, whatever fails', async () => {
		const store = await freshStore();
		store.snmpSession.patch({ community: SECRET });
		shell.fail('snmp_get', 'ReceiveError').fail('snmp_start', 'snmp poll already running').fail('snmp_stop', 'no shell');
		shell.answer('get_snmp_community', SECRET);
		await store.querySnmp();
		await store.startSnmpPoll();
		await store.stopSnmpPoll();
		await store.hostFieldLeft();
		await flush();
		expect(consoleLines.length).toBeGreaterThan(0);
		expect(JSON.stringify(consoleLines.map((line) => line.map(String)))).not.toContain(SECRET);
		expect(store.snmpSession.get().error).not.toContain(SECRET);
	});
});
