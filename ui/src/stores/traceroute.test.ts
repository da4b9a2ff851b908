import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { dictionaries } from '$lib/i18n';
import { installFakeShell, type FakeShell } from '$lib/testing/fakeShell';
import { worded } from '$lib/testing/messages';

// A private address: no test ever asks for a trace to the public default target.
const TARGET = '10.20.0.1';

let shell: FakeShell;

async function freshStore() {
	vi.resetModules();
	shell = installFakeShell();
	const store = await import('./traceroute');
	(await import('./appearance')).locale.set('en-US');
	store.tracerouteSession.patch({ target: TARGET });
	return store;
}

beforeEach(() => {
	vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
	vi.unstubAllGlobals();
	vi.restoreAllMocks();
});

describe('hops and their names', () => {
	it('a name that arrives after its hop fills that hop only; one for an unlisted hop changes nothing', async () => {
		const store = await freshStore();
		store.tracerouteGate.setCurrent('trace-1');
		store.tracerouteHopEvent('trace-1', { hop: 2, ip: '10.20.2.1', hostname: null, rttMs: [3] });
		store.tracerouteHopEvent('trace-1', { hop: 1, ip: '10.20.1.1', hostname: null, rttMs: [1] });
		store.tracerouteNameEvent('trace-1', 2, 'r2.lan');
		store.tracerouteNameEvent('trace-1', 7, 'nowhere.lan');
		expect(store.tracerouteSession.get().hops.map((hop) => [hop.hop, hop.hostname])).toEqual([
			[1, null],
			[2, 'r2.lan']
		]);
	});
});

describe('starting and stopping a trace from the view', () => {
	it('sends the form values with three probes per hop and adopts the answered task', async () => {
		const store = await freshStore();
		store.tracerouteSession.patch({ maxHops: 12, error: 'old', hops: [{ hop: 1, ip: null, hostname: null, rttMs: [-1] }] });
		shell.answer('traceroute_start', 'trace-1');
		expect(await store.startTraceroute()).toBe('running');
		expect(shell.callsOf('traceroute_start').map((call) => call.args)).toEqual([{ args: { target: TARGET, maxHops: 12, probesPerHop: 3 } }]);
		expect(store.tracerouteSession.get()).toMatchObject({ loading: true, error: '', hops: [] });
		expect(store.tracerouteHopEvent('trace-1', { hop: 1, ip: TARGET, hostname: null, rttMs: [0.5] })).toBe(true);
	});

	it('refuses an emptied hop count without sending anything', async () => {
		const store = await freshStore();
		store.tracerouteSession.patch({ maxHops: null });
		expect(await store.startTraceroute()).toBe('invalid');
		expect(shell.calls).toEqual([]);
		expect(store.tracerouteSession.get().loading).toBe(false);
	});

	// The command takes an unsigned byte and traces at most 64 hops: a value
	// beyond either used to come back as the decoder's "expected u8".
	it.each([
		{ maxHops: null, sent: null },
		{ maxHops: 0, sent: null },
		{ maxHops: 1, sent: 1 },
		{ maxHops: 64, sent: 64 },
		{ maxHops: 65, sent: null },
		{ maxHops: 200, sent: null },
		{ maxHops: 256, sent: null },
		{ maxHops: 2.5, sent: null }
	])('a hop count of $maxHops is sent as $sent, else refused naming the field and its range', async ({ maxHops, sent }) => {
		const store = await freshStore();
		store.tracerouteSession.patch({ maxHops, error: 'resolve failed: earlier' });
		shell.answer('traceroute_start', 'trace-1');
		const outcome = await store.startTraceroute();
		if (sent === null) {
			expect(outcome).toBe('invalid');
			expect(shell.calls).toEqual([]);
			// The refusal replaces the banner of the earlier trace.
			expect(worded(store.tracerouteSession.get(), dictionaries['en-US'])).toMatchObject({ loading: false, error: 'Max hops: enter a whole number from 1 to 64' });
		} else {
			expect(shell.callsOf('traceroute_start')[0]?.args).toMatchObject({ args: { maxHops: sent } });
			expect(store.tracerouteSession.get().error).toBe('');
		}
	});

	it('shows a refused start as the error and is no longer loading', async () => {
		const store = await freshStore();
		shell.fail('traceroute_start', 'traceroute already running');
		expect(await store.startTraceroute()).toBe('failed');
		expect(store.tracerouteSession.get()).toMatchObject({ loading: false, error: 'traceroute already running' });
		expect(store.tracerouteGate.starting).toBe(false);
	});

	it('a stop keeps the error, drops the trace own done event and sends the stop command', async () => {
		const store = await freshStore();
		shell.answer('traceroute_start', 'trace-1');
		await store.startTraceroute();
		store.tracerouteSession.patch({ error: 'shown before' });
		await store.stopTraceroute();
		expect(shell.callsOf('traceroute_stop')).toHaveLength(1);
		expect(store.tracerouteDoneEvent('trace-1', false, 'resolve failed: x')).toBe(false);
		expect(store.tracerouteSession.get()).toMatchObject({ loading: false, error: 'shown before' });
	});

	it('the hop being probed when Stop came still shows; nothing after the done event does', async () => {
		const store = await freshStore();
		shell.answer('traceroute_start', 'trace-1');
		await store.startTraceroute();
		store.tracerouteHopEvent('trace-1', { hop: 1, ip: '10.20.1.1', hostname: null, rttMs: [1] });
		await store.stopTraceroute();
		expect(store.tracerouteHopEvent('trace-1', { hop: 2, ip: '10.20.2.1', hostname: null, rttMs: [2, -1, 3] })).toBe(true);
		expect(store.tracerouteNameEvent('trace-1', 2, 'r2.lan')).toBe(true);
		expect(store.tracerouteDoneEvent('trace-1', true, null)).toBe(false);
		expect(store.tracerouteHopEvent('trace-1', { hop: 3, ip: TARGET, hostname: null, rttMs: [3] })).toBe(false);
		expect(store.tracerouteSession.get().hops.map((hop) => [hop.hop, hop.hostname])).toEqual([
			[1, null],
			[2, 'r2.lan']
		]);
		expect(store.tracerouteSession.get().loading).toBe(false);
	});

	it('a stop while the start command is under way stops the task that the late answer names', async () => {
		const store = await freshStore();
		shell.defer('traceroute_start');
		const started = store.startTraceroute();
		await store.stopTraceroute();
		shell.pending('traceroute_start')[0]?.resolve('trace-1');
		expect(await started).toBe('stale');
		expect(shell.callsOf('traceroute_stop')).toHaveLength(2);
		expect(store.tracerouteSession.get().loading).toBe(false);
		expect(store.tracerouteGate.currentTaskId).toBeNull();
	});

	it('a trace that ended before its start answered shows its failure message', async () => {
		const store = await freshStore();
		shell.defer('traceroute_start');
		const started = store.startTraceroute();
		store.tracerouteDoneEvent('trace-1', false, 'ICMP is unavailable on this system');
		shell.pending('traceroute_start')[0]?.resolve('trace-1');
		expect(await started).toBe('done');
		expect(store.tracerouteSession.get()).toMatchObject({ loading: false, error: 'ICMP is unavailable on this system' });
	});

	it('ignores a second press while a start is under way', async () => {
		const store = await freshStore();
		shell.defer('traceroute_start');
		void store.startTraceroute();
		expect(await store.startTraceroute()).toBe('busy');
		expect(shell.callsOf('traceroute_start')).toHaveLength(1);
	});
});
