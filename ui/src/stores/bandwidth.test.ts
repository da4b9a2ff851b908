import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { dictionaries } from '$lib/i18n';
import { installFakeShell, type FakeShell } from '$lib/testing/fakeShell';
import { worded } from '$lib/testing/messages';
import type { BandwidthResult } from '$lib/types';
import { createBandwidthView, type BandwidthState, type BandwidthView } from './bandwidth';

const texts = dictionaries['en-US'];
const answer: BandwidthResult = { mode: 'download', url: 'http://10.77.0.10/blob', bytes: 8388608, elapsedSecs: 0.412, bytesPerSec: 20360699, mbps: 162.89 };
let shell: FakeShell;
let view: BandwidthView;

beforeEach(() => {
	shell = installFakeShell();
	shell.answer('bandwidth_test', answer);
	view = createBandwidthView();
});

afterEach(() => vi.unstubAllGlobals());

const state = () => worded(get(view.state), texts);
async function start(change: Partial<BandwidthState>) {
	view.patch({ url: 'http://10.77.0.10/blob', ...change });
	await view.start();
}

describe('the bandwidth view', () => {
	it('starts empty: download, 8 MB, 30 s', () => {
		expect(state()).toMatchObject({ url: '', mode: 'download', capMb: 8, timeoutSecs: 30, running: false, result: null });
	});

	it.each([
		{ capMb: 8, maxBytes: 8388608 },
		{ capMb: 1, maxBytes: 1048576 },
		{ capMb: 1.5, maxBytes: 1572864 },
		{ capMb: 0.0000005, maxBytes: null },
		{ capMb: 64, maxBytes: 67108864 }
	])('a cap of $capMb MB sends maxBytes $maxBytes', async ({ capMb, maxBytes }) => {
		await start({ capMb, mode: 'upload', timeoutSecs: 12 });
		const sent = shell.callsOf('bandwidth_test').map((call) => call.args);
		expect(sent).toEqual(maxBytes === null ? [] : [{ args: { url: 'http://10.77.0.10/blob', mode: 'upload', maxBytes, timeoutSecs: 12 } }]);
	});

	it.each<{ change: Partial<BandwidthState>; error: string }>([
		{ change: { url: '   ' }, error: 'Enter a URL' },
		{ change: { capMb: null }, error: 'Size cap (MB): enter a number from 1 to 64' },
		{ change: { capMb: 65 }, error: 'Size cap (MB): enter a number from 1 to 64' },
		{ change: { timeoutSecs: null }, error: 'Timeout (s): enter a whole number from 3 to 120' },
		{ change: { timeoutSecs: 2 }, error: 'Timeout (s): enter a whole number from 3 to 120' },
		{ change: { timeoutSecs: 7.5 }, error: 'Timeout (s): enter a whole number from 3 to 120' }
	])('refuses $change before sending', async ({ change, error }) => {
		await start({});
		await start(change);
		expect(shell.callsOf('bandwidth_test')).toHaveLength(1);
		// The old result went at the start of the attempt.
		expect(state()).toMatchObject({ error, result: null, running: false });
	});

	it('shows the result, and clears it when the next test starts', async () => {
		await start({});
		expect(state()).toMatchObject({ result: answer, running: false, error: '' });
		shell.defer('bandwidth_test');
		const next = start({});
		expect(state()).toMatchObject({ result: null, running: true });
		await view.start();
		expect(shell.callsOf('bandwidth_test')).toHaveLength(2);
		shell.pending('bandwidth_test')[0]?.reject('HTTP status 404 Not Found');
		await next;
		expect(state()).toMatchObject({ result: null, running: false, error: 'HTTP status 404 Not Found' });
	});
});
