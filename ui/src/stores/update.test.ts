import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { defaultConfig, type AppConfig } from '$lib/config';
import { installFakeShell, type FakeShell } from '$lib/testing/fakeShell';
import type { DownloadedUpdate, UpdateCheckResult } from '$lib/types';

const HOUR_MS = 3_600_000;

function offer(latestVersion: string, releaseNotes = ''): UpdateCheckResult {
	return { currentVersion: '0.3.0', latestVersion, updateAvailable: true, releaseNotes, releaseUrl: `https://example.org/v${latestVersion}` };
}

const NO_UPDATE: UpdateCheckResult = {
	currentVersion: '0.3.0',
	latestVersion: '0.3.0',
	updateAvailable: false,
	releaseNotes: '',
	releaseUrl: 'https://example.org/latest'
};

function cachedPackage(version: string): DownloadedUpdate {
	return { cacheId: `${version}-1700000000000`, version, releaseNotes: 'cached notes', releaseUrl: `https://example.org/v${version}`, downloadedAt: 1700000000000 };
}

let shell: FakeShell;
let client: typeof import('./update');
let config: typeof import('./config');
let stop: (() => void) | null = null;

async function fresh(configFields: Partial<AppConfig> = {}): Promise<void> {
	shell = installFakeShell();
	vi.resetModules();
	client = await import('./update');
	config = await import('./config');
	config.appConfig.set({ ...defaultConfig(), ...configFields });
}

/** The `index`th call of a deferred command, oldest first. */
function pendingAt(cmd: string, index: number) {
	const pending = shell.pending(cmd)[index];
	if (pending === undefined) throw new Error(`no call ${index} of ${cmd} is pending`);
	return pending;
}

function firstArgs(cmd: string): unknown {
	const call = shell.callsOf(cmd)[0];
	if (call === undefined) throw new Error(`${cmd} was not called`);
	return call.args;
}

/** Lets every answer already given run through the client. */
const settle = () => vi.advanceTimersByTimeAsync(0);

function state() {
	return {
		phase: get(client.updatePhase),
		open: get(client.updateDialogOpen),
		error: get(client.updateError)
	};
}

beforeEach(() => {
	vi.useFakeTimers();
});

afterEach(() => {
	stop?.();
	stop = null;
	vi.useRealTimers();
	vi.unstubAllGlobals();
});

describe('checks at start and every hour', () => {
	it('adopts a cached package, then checks silently and opens the dialog for a newer version', async () => {
		await fresh();
		shell.answer('get_downloaded_update', cachedPackage('0.4.0')).answer('check_for_updates', offer('0.4.0'));
		stop = client.startUpdateClient();
		await settle();
		expect(shell.listened).toContain('update-download-progress');
		const order = shell.calls.map((call) => call.cmd).filter((cmd) => cmd.includes('update'));
		expect(order).toEqual(['get_downloaded_update', 'check_for_updates']);
		expect(get(client.downloadedUpdate)?.cacheId).toBe('0.4.0-1700000000000');
		expect(state()).toEqual({ phase: 'ready', open: true, error: '' });
	});

	it('takes an answer without the record\'s shape for a failed check', async () => {
		await fresh();
		shell.answer('check_for_updates', null);
		stop = client.startUpdateClient();
		await settle();
		expect(state()).toEqual({ phase: 'idle', open: false, error: '' });
		await client.runUpdateCheck({ silent: false });
		expect(state().phase).toBe('idle');
		expect(state().error).not.toBe('');
	});

	it('never shows a silent check that fails or finds nothing', async () => {
		await fresh();
		shell.fail('check_for_updates', 'Update check timed out.');
		stop = client.startUpdateClient();
		await settle();
		expect(state()).toEqual({ phase: 'idle', open: false, error: '' });

		shell.answer('check_for_updates', NO_UPDATE);
		await vi.advanceTimersByTimeAsync(HOUR_MS);
		expect(shell.callsOf('check_for_updates')).toHaveLength(2);
		expect(state()).toEqual({ phase: 'idle', open: false, error: '' });
	});

	it('checks again every hour, and not at all while auto-update is off', async () => {
		await fresh();
		shell.answer('check_for_updates', NO_UPDATE);
		stop = client.startUpdateClient();
		await settle();
		await vi.advanceTimersByTimeAsync(HOUR_MS - 1);
		expect(shell.callsOf('check_for_updates')).toHaveLength(1);
		await vi.advanceTimersByTimeAsync(1);
		expect(shell.callsOf('check_for_updates')).toHaveLength(2);

		config.appConfig.update((c) => c && { ...c, autoUpdate: false });
		await vi.advanceTimersByTimeAsync(3 * HOUR_MS);
		expect(shell.callsOf('check_for_updates')).toHaveLength(2);
	});

	it('does not check at start with auto-update off, and the stop ends the timer and the listener', async () => {
		await fresh({ autoUpdate: false });
		stop = client.startUpdateClient();
		await settle();
		expect(shell.callsOf('check_for_updates')).toHaveLength(0);
		stop();
		stop = null;
		config.appConfig.update((c) => c && { ...c, autoUpdate: true });
		await vi.advanceTimersByTimeAsync(2 * HOUR_MS);
		expect(shell.callsOf('check_for_updates')).toHaveLength(0);
	});

	it('an hourly check does not reopen a version the user dismissed this run', async () => {
		await fresh();
		shell.answer('check_for_updates', offer('0.4.0'));
		stop = client.startUpdateClient();
		await settle();
		expect(state().open).toBe(true);
		client.dismissUpdateDialog();
		await vi.advanceTimersByTimeAsync(HOUR_MS);
		expect(shell.callsOf('check_for_updates')).toHaveLength(2);
		expect(state().open).toBe(false);

		// A newer one than the dismissed is news again.
		shell.answer('check_for_updates', offer('0.5.0'));
		await vi.advanceTimersByTimeAsync(HOUR_MS);
		expect(state().open).toBe(true);
	});

	it('a silent check of the cached, dismissed version keeps "ready" without reopening', async () => {
		await fresh();
		shell.answer('get_downloaded_update', cachedPackage('0.4.0')).answer('check_for_updates', offer('0.4.0'));
		stop = client.startUpdateClient();
		await settle();
		client.dismissUpdateDialog();
		await vi.advanceTimersByTimeAsync(HOUR_MS);
		expect(state()).toEqual({ phase: 'ready', open: false, error: '' });
		expect(shell.callsOf('discard_downloaded_update')).toHaveLength(0);
	});
});

describe('checks the user asks for', () => {
	it('shows "checking", then the error of a failed check', async () => {
		await fresh();
		shell.defer('check_for_updates');
		client.openUpdateCheck();
		expect(state()).toEqual({ phase: 'checking', open: true, error: '' });
		pendingAt('check_for_updates', 0).reject('Failed to check updates: no route');
		await settle();
		expect(state()).toEqual({ phase: 'idle', open: true, error: 'Failed to check updates: no route' });
	});

	it('drops the answer of a check that a newer one overtook', async () => {
		await fresh();
		shell.defer('check_for_updates');
		client.openUpdateCheck();
		client.openUpdateCheck();
		const [older, newer] = [pendingAt('check_for_updates', 0), pendingAt('check_for_updates', 1)];
		newer.resolve(NO_UPDATE);
		await settle();
		older.resolve(offer('0.9.0'));
		await settle();
		expect(get(client.updateInfo)).toEqual(NO_UPDATE);
		expect(state().phase).toBe('idle');
	});

	it('a dismissal during a check that finds an update keeps the dialog closed', async () => {
		await fresh();
		shell.defer('check_for_updates');
		client.openUpdateCheck();
		client.dismissUpdateDialog();
		pendingAt('check_for_updates', 0).resolve(offer('0.4.0'));
		await settle();
		expect(state().open).toBe(false);
		// ...and the hourly check respects it.
		const silent = client.runUpdateCheck({ silent: true });
		pendingAt('check_for_updates', 1).resolve(offer('0.4.0'));
		await silent;
		expect(state().open).toBe(false);
	});

	/** A non-silent check that the user dismisses while it runs, ending with `first` (null: a failure). */
	async function dismissedCheck(first: UpdateCheckResult | null): Promise<void> {
		client.openUpdateCheck();
		client.dismissUpdateDialog();
		const pending = shell.pending('check_for_updates').at(-1)!;
		if (first === null) pending.reject('Update check timed out.');
		else pending.resolve(first);
		await settle();
		expect(state().open).toBe(false);
	}

	/** Runs one check and answers it (null: a failure). */
	async function check(silent: boolean, answer: UpdateCheckResult | null): Promise<void> {
		const running = silent ? client.runUpdateCheck({ silent }) : (client.openUpdateCheck(), Promise.resolve());
		const pending = shell.pending('check_for_updates').at(-1)!;
		if (answer === null) pending.reject('Failed to check updates: connection refused');
		else pending.resolve(answer);
		await running;
		await settle();
	}

	const ENDINGS = [
		['no update', NO_UPDATE, ''],
		['an ignored update', offer('0.4.0'), '0.4.0'],
		['a failure', null, '']
	] as const;

	it.each(ENDINGS)('after a dismissal during a check that ends with %s, a later unrelated version is not dismissed', async (_, first, ignored) => {
		await fresh({ ignoredUpdateVersion: ignored });
		shell.defer('check_for_updates');
		await dismissedCheck(first);
		// The user checks again and sees 0.5.0; the feed drops it for an hour
		// (the silent check closes the dialog) and offers it again: the user
		// never dismissed it, so it is shown.
		await check(false, offer('0.5.0'));
		expect(state().open).toBe(true);
		await check(true, NO_UPDATE);
		expect(state().open).toBe(false);
		await check(true, offer('0.5.0'));
		expect(state().open).toBe(true);
	});

	it.each(ENDINGS)('after a dismissal during a check that ends with %s, the next failed check shows its error', async (_, first, ignored) => {
		await fresh({ ignoredUpdateVersion: ignored });
		shell.defer('check_for_updates');
		await dismissedCheck(first);
		await check(false, null);
		expect(state()).toEqual({ phase: 'idle', open: true, error: 'Failed to check updates: connection refused' });
	});

	it('a dismissal holds when the hourly check overtakes the dismissed one', async () => {
		await fresh();
		shell.defer('check_for_updates');
		client.openUpdateCheck();
		client.dismissUpdateDialog();
		const silent = client.runUpdateCheck({ silent: true });
		pendingAt('check_for_updates', 0).resolve(offer('0.4.0'));
		pendingAt('check_for_updates', 1).resolve(offer('0.4.0'));
		await silent;
		await settle();
		expect(state()).toEqual({ phase: 'idle', open: false, error: '' });
	});

	it('no update discards a cached package', async () => {
		await fresh();
		shell.answer('get_downloaded_update', cachedPackage('0.4.0')).answer('check_for_updates', NO_UPDATE);
		stop = client.startUpdateClient();
		await settle();
		expect(shell.callsOf('discard_downloaded_update')).toEqual([
			{ cmd: 'discard_downloaded_update', args: { cacheId: '0.4.0-1700000000000' } }
		]);
		expect(get(client.downloadedUpdate)).toBeNull();
		expect(state().phase).toBe('idle');
	});
});

describe('the ignored version', () => {
	it('a silent check of an ignored version opens nothing; a newer one is offered', async () => {
		await fresh({ ignoredUpdateVersion: '1.2.0' });
		shell.answer('check_for_updates', offer('v1.1.9'));
		await client.runUpdateCheck({ silent: true });
		expect(state()).toEqual({ phase: 'idle', open: false, error: '' });
		shell.answer('check_for_updates', offer('1.2.1'));
		await client.runUpdateCheck({ silent: true });
		expect(state().open).toBe(true);
	});

	it('ignoring stores the version in the configuration and saves it', async () => {
		await fresh();
		shell.answer('check_for_updates', offer('0.4.0'));
		await client.runUpdateCheck({ silent: false });
		await client.ignoreOfferedVersion();
		expect(get(config.appConfig)?.ignoredUpdateVersion).toBe('0.4.0');
		const saved = shell.callsOf('save_config');
		expect(saved).toHaveLength(1);
		expect((firstArgs('save_config') as { config: AppConfig }).config.ignoredUpdateVersion).toBe('0.4.0');
	});

	it('a failed save of the ignored version shows in the dialog', async () => {
		await fresh();
		shell.answer('check_for_updates', offer('0.4.0')).fail('save_config', 'Permission denied (os error 13)');
		await client.runUpdateCheck({ silent: false });
		await client.ignoreOfferedVersion();
		expect(state().error).toBe('Permission denied (os error 13)');
	});

	it('stop ignoring clears it, saves, and checks again', async () => {
		await fresh({ ignoredUpdateVersion: '0.4.0' });
		shell.answer('check_for_updates', offer('0.4.0'));
		await client.unignoreVersion();
		expect(get(config.appConfig)?.ignoredUpdateVersion).toBe('');
		expect(shell.callsOf('save_config')).toHaveLength(1);
		expect(shell.callsOf('check_for_updates')).toHaveLength(1);
		expect(state().open).toBe(true);
	});
});

describe('download and install', () => {
	async function offered(version = '0.4.0', notes = 'feed notes') {
		await fresh();
		shell.answer('check_for_updates', offer(version, notes));
		stop = client.startUpdateClient();
		await settle();
	}

	it('sends the offered version with a fresh attempt id, and follows only that attempt\'s progress', async () => {
		await offered();
		shell.defer('download_update');
		const first = client.downloadOfferedUpdate();
		// A second press joins the running download.
		const second = client.downloadOfferedUpdate();
		expect(shell.callsOf('download_update')).toHaveLength(1);
		const args = firstArgs('download_update') as { latestVersion: string; attemptId: string; releaseNotes: string };
		expect(args.latestVersion).toBe('0.4.0');
		expect(args.releaseNotes).toBe('feed notes');
		expect(args.attemptId.length).toBeGreaterThan(0);
		expect(state().phase).toBe('downloading');

		shell.emit('update-download-progress', { downloaded: 512, total: 1024, attemptId: 'an-older-attempt', version: '0.4.0' });
		expect(get(client.updateProgress)).toBeNull();
		const own = { downloaded: 256, total: 1024, attemptId: args.attemptId, version: '0.4.0' };
		shell.emit('update-download-progress', own);
		expect(get(client.updateProgress)).toEqual(own);

		pendingAt('download_update', 0).resolve({ ...cachedPackage('0.4.0'), releaseNotes: '' });
		await Promise.all([first, second]);
		expect(state()).toEqual({ phase: 'ready', open: true, error: '' });
		// The answer's notes were empty: the feed's stay.
		expect(get(client.updateInfo)?.releaseNotes).toBe('feed notes');
	});

	it('each attempt has its own id', async () => {
		await offered();
		shell.fail('download_update', 'Failed to download update: 404');
		await client.downloadOfferedUpdate();
		await client.downloadOfferedUpdate();
		const ids = shell.callsOf('download_update').map((call) => (call.args as { attemptId: string }).attemptId);
		expect(new Set(ids).size).toBe(2);
		// the first attempt's late progress no longer counts
		shell.emit('update-download-progress', { downloaded: 1, total: 2, attemptId: ids[0], version: '0.4.0' });
		expect(get(client.updateProgress)).toBeNull();
	});

	it.each([
		['with no package before', null, 'idle'],
		['with a package cached before', cachedPackage('0.4.0'), 'ready']
	])('a cancelled download stays silent %s', async (_, cached, phase) => {
		// No check at start, so the cached package (when there is one) is what is offered.
		await fresh({ autoUpdate: cached === null });
		shell.answer('get_downloaded_update', cached).answer('check_for_updates', offer('0.4.0'));
		stop = client.startUpdateClient();
		await settle();
		shell.defer('download_update');
		const download = client.downloadOfferedUpdate();
		await client.cancelUpdateDownload();
		expect(shell.callsOf('cancel_update_download')).toHaveLength(1);
		pendingAt('download_update', 0).reject('Download canceled by user.');
		await download;
		expect(state()).toEqual({ phase, open: true, error: '' });
	});

	it('shows any other download failure', async () => {
		await offered();
		shell.fail('download_update', 'Update package is larger than 512 MiB.');
		await client.downloadOfferedUpdate();
		expect(state()).toEqual({ phase: 'idle', open: true, error: 'Update package is larger than 512 MiB.' });
	});

	it('installs the ready package by its cache id, and a refusal returns to "ready"', async () => {
		await offered();
		shell.answer('download_update', cachedPackage('0.4.0'));
		await client.downloadOfferedUpdate();
		shell.defer('install_downloaded_update');
		const install = client.installReadyUpdate();
		expect(state().phase).toBe('installing');
		client.dismissUpdateDialog(); // no way out while installing
		expect(state().open).toBe(true);
		expect(firstArgs('install_downloaded_update')).toEqual({ cacheId: '0.4.0-1700000000000' });
		pendingAt('install_downloaded_update', 0).reject('tasks-running');
		await install;
		expect(state()).toEqual({ phase: 'ready', open: true, error: 'tasks-running' });
	});

	it('the hourly check does not run while installing', async () => {
		await offered();
		shell.answer('download_update', cachedPackage('0.4.0'));
		await client.downloadOfferedUpdate();
		shell.defer('install_downloaded_update');
		void client.installReadyUpdate();
		const before = shell.callsOf('check_for_updates').length;
		await vi.advanceTimersByTimeAsync(HOUR_MS);
		expect(shell.callsOf('check_for_updates')).toHaveLength(before);
	});
});

describe('whether the build takes updates', () => {
	it.each([
		{ answer: false, fails: false, supported: false },
		{ answer: true, fails: false, supported: true },
		// A failed question keeps the update choices offered.
		{ answer: null, fails: true, supported: true }
	])('answer $answer, failing $fails: $supported', async ({ answer, fails, supported }) => {
		await fresh();
		if (fails) shell.fail('get_update_support', 'unknown command');
		else shell.answer('get_update_support', answer);
		expect(get(client.updateSupport)).toBeNull();
		await client.loadUpdateSupport();
		await client.loadUpdateSupport();
		expect(get(client.updateSupport)).toBe(supported);
		expect(shell.callsOf('get_update_support')).toHaveLength(1);
	});
});
