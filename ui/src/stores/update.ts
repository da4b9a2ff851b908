// The update client: drives the back end's six update commands, runs the
// silent checks at start and every hour, remembers which version the user
// dismissed this run, and feeds the update dialog and the title bar's button.
//
// Several checks may be under way at once (the hourly one can meet one the
// user asked for); only the newest one's answer counts. At most one download
// runs; each attempt carries its own id so that progress events of an
// earlier, ended attempt cannot move the bar.

import { get, writable } from 'svelte/store';
import {
	cancelUpdateDownload as cancelDownloadCommand,
	checkForUpdates,
	discardDownloadedUpdate,
	downloadUpdate,
	errorText,
	getDownloadedUpdate,
	getUpdateSupport,
	installDownloadedUpdate,
	listen,
	type Unlisten
} from '$lib/bridge';
import { normalizeConfig } from '$lib/config';
import type { DownloadedUpdate, DownloadProgress, UpdateCheckResult } from '$lib/types';
import { compareVersions, isIgnoredVersion, type UpdatePhase } from '$lib/update/view';
import { appConfig, saveAppConfig } from './config';

export type { UpdatePhase } from '$lib/update/view';
export { compareVersions, isIgnoredVersion } from '$lib/update/view';

export const UPDATE_POLL_INTERVAL_MS = 3_600_000;
/** The back end's text for a download the user cancelled: not an error to show. */
export const DOWNLOAD_CANCELED_TEXT = 'Download canceled by user.';
export const DOWNLOAD_PROGRESS_EVENT = 'update-download-progress';

export const updatePhase = writable<UpdatePhase>('idle');
export const updateInfo = writable<UpdateCheckResult | null>(null);
export const downloadedUpdate = writable<DownloadedUpdate | null>(null);
export const updateProgress = writable<DownloadProgress | null>(null);
export const updateError = writable<string>('');
export const updateDialogOpen = writable<boolean>(false);
/** Whether this build takes updates: null until asked, then the back end's answer. */
export const updateSupport = writable<boolean | null>(null);

/**
 * Asks once whether the build takes updates. A build without an update key
 * cannot check, so the settings say so instead of offering checks at start.
 * A failed question keeps the choices offered, as before it was asked.
 */
export async function loadUpdateSupport(): Promise<void> {
	if (get(updateSupport) !== null) return;
	try {
		updateSupport.set((await getUpdateSupport()) !== false);
	} catch {
		updateSupport.set(true);
	}
}

let currentAttemptId = '';
let runningDownload: Promise<void> | null = null;
let checkSeq = 0;
let dismissedVersion = '';
let dismissDuringCheck = false;
let started = false;

function phaseAfterward(): UpdatePhase {
	return get(downloadedUpdate) !== null ? 'ready' : 'idle';
}

function busy(): boolean {
	const phase = get(updatePhase);
	return phase === 'downloading' || phase === 'installing';
}

function ignoredVersion(): string {
	return get(appConfig)?.ignoredUpdateVersion ?? '';
}

async function discardCached(cached: DownloadedUpdate): Promise<void> {
	downloadedUpdate.set(null);
	try {
		await discardDownloadedUpdate(cached.cacheId);
	} catch {
		// The next start validates the cache again; nothing to tell the user.
	}
}

/** Checks the feed; a silent check shows nothing unless it finds a version worth offering. */
export async function runUpdateCheck({ silent }: { silent: boolean }): Promise<void> {
	if (busy()) {
		if (!silent) updateDialogOpen.set(true);
		return;
	}
	if (!silent) {
		updateDialogOpen.set(true);
		updateError.set('');
		updatePhase.set('checking');
	}
	checkSeq += 1;
	const seq = checkSeq;
	let answer: UpdateCheckResult;
	try {
		answer = await checkForUpdates();
		// An answer without the record's shape is a failed check, not a crash.
		if (answer === null || typeof answer !== 'object' || typeof answer.latestVersion !== 'string') {
			throw new Error('invalid update check answer');
		}
	} catch (error) {
		if (seq !== checkSeq) return;
		updatePhase.set(phaseAfterward());
		// A dismissal belongs to the check it happened in, and that check ends here.
		const dismissed = dismissDuringCheck;
		dismissDuringCheck = false;
		if (silent || dismissed) {
			updateError.set('');
			return;
		}
		updateError.set(errorText(error));
		updateDialogOpen.set(true);
		return;
	}
	if (seq !== checkSeq) return;

	// Whatever the answer, the check the dialog was dismissed in is over: a
	// flag left standing would dismiss the version of some later check.
	const dismissed = dismissDuringCheck;
	dismissDuringCheck = false;

	updateInfo.set(answer);
	const cached = get(downloadedUpdate);
	const latest = answer.latestVersion;

	if (!answer.updateAvailable) {
		if (cached !== null) await discardCached(cached);
		updatePhase.set('idle');
		if (silent) updateDialogOpen.set(false);
		return;
	}
	const ignored = isIgnoredVersion(latest, ignoredVersion());
	const cachedIsLatest = cached !== null && compareVersions(cached.version, latest) === 0;
	if (ignored && !cachedIsLatest) {
		updatePhase.set(phaseAfterward());
		if (silent) updateDialogOpen.set(false);
		return;
	}
	if (cachedIsLatest) {
		updatePhase.set('ready');
	} else {
		if (cached !== null && compareVersions(latest, cached.version) > 0) await discardCached(cached);
		// A package is still held only when it is newer than what the feed
		// offers; it stays installable, so the phase says so.
		updatePhase.set(phaseAfterward());
	}
	if (dismissed) {
		// Also when an hourly check overtook the one the user dismissed.
		dismissedVersion = latest;
	} else if (silent) {
		if (latest !== dismissedVersion && !ignored) updateDialogOpen.set(true);
	} else {
		updateDialogOpen.set(true);
	}
}

/** The title bar's and the settings view's button: shows the dialog and checks. */
export function openUpdateCheck(): void {
	dismissedVersion = '';
	updateError.set('');
	updateDialogOpen.set(true);
	if (!busy()) void runUpdateCheck({ silent: false });
}

/** The version the dialog offers: the feed's newer one, else the cached package's. */
function offeredVersion(): string {
	const info = get(updateInfo);
	if (info?.updateAvailable) return info.latestVersion;
	return get(downloadedUpdate)?.version ?? '';
}

/** "Later" or "Cancel", and the backdrop. */
export function dismissUpdateDialog(): void {
	const phase = get(updatePhase);
	if (phase === 'installing') return;
	if (phase === 'checking') dismissDuringCheck = true;
	const offered = offeredVersion();
	if (offered !== '') dismissedVersion = offered;
	updateDialogOpen.set(false);
}

function randomHex(digits: number): string {
	let out = '';
	for (let index = 0; index < digits; index += 1) out += Math.floor(Math.random() * 16).toString(16);
	return out;
}

function freshAttemptId(): string {
	const random = globalThis.crypto as Crypto | undefined;
	if (typeof random?.randomUUID === 'function') return random.randomUUID();
	return `${Date.now()}-${randomHex(16)}`;
}

async function runDownload(offer: UpdateCheckResult): Promise<void> {
	currentAttemptId = freshAttemptId();
	updateProgress.set(null);
	updateError.set('');
	updatePhase.set('downloading');
	try {
		const done = await downloadUpdate(offer.latestVersion, currentAttemptId, offer.releaseNotes);
		downloadedUpdate.set(done);
		updateInfo.set({
			...offer,
			latestVersion: done.version,
			updateAvailable: true,
			releaseNotes: done.releaseNotes !== '' ? done.releaseNotes : offer.releaseNotes,
			releaseUrl: done.releaseUrl
		});
		updatePhase.set('ready');
		updateDialogOpen.set(true);
	} catch (error) {
		updatePhase.set(phaseAfterward());
		const text = errorText(error);
		if (!text.includes(DOWNLOAD_CANCELED_TEXT)) updateError.set(text);
	}
}

/** "Update now": downloads the offered version, or joins the download already running. */
export function downloadOfferedUpdate(): Promise<void> {
	const offer = get(updateInfo);
	if (!offer?.updateAvailable) return Promise.resolve();
	updateDialogOpen.set(true);
	if (runningDownload !== null) return runningDownload;
	runningDownload = runDownload(offer).finally(() => {
		runningDownload = null;
	});
	return runningDownload;
}

export async function cancelUpdateDownload(): Promise<void> {
	try {
		await cancelDownloadCommand();
	} catch {
		// Nothing runs, or the back end cannot tell: either way nothing to cancel.
	}
}

/** "Restart and update". Success never answers: the program restarts. */
export async function installReadyUpdate(): Promise<void> {
	const ready = get(downloadedUpdate);
	if (ready === null || get(updatePhase) === 'installing') return;
	updateError.set('');
	updatePhase.set('installing');
	updateDialogOpen.set(true);
	try {
		await installDownloadedUpdate(ready.cacheId);
	} catch (error) {
		updatePhase.set('ready');
		updateError.set(errorText(error));
	}
}

/** Stores and saves the ignored version; a failed save is shown in the dialog. */
async function storeIgnored(version: string): Promise<boolean> {
	const config = get(appConfig);
	if (config === null) return false;
	const next = normalizeConfig({ ...config, ignoredUpdateVersion: version });
	appConfig.set(next);
	try {
		await saveAppConfig(next);
	} catch (error) {
		updateError.set(errorText(error));
	}
	return true;
}

export async function ignoreOfferedVersion(): Promise<void> {
	const latest = get(updateInfo)?.latestVersion ?? '';
	if (latest === '' || get(appConfig) === null) return;
	await storeIgnored(latest);
	const cached = get(downloadedUpdate);
	if (cached !== null && compareVersions(cached.version, latest) === 0) return;
	if (runningDownload !== null) return;
	updatePhase.set(phaseAfterward());
}

export async function unignoreVersion(): Promise<void> {
	if (!(await storeIgnored(''))) return;
	await runUpdateCheck({ silent: false });
}

function autoUpdateOn(): boolean {
	return get(appConfig)?.autoUpdate !== false;
}

async function adoptCachedDownload(): Promise<void> {
	let cached: DownloadedUpdate | null;
	try {
		cached = await getDownloadedUpdate();
	} catch {
		return;
	}
	if (cached === null || cached === undefined) return;
	downloadedUpdate.set(cached);
	updatePhase.set('ready');
	updateInfo.set({
		currentVersion: '',
		latestVersion: cached.version,
		updateAvailable: true,
		releaseNotes: cached.releaseNotes,
		releaseUrl: cached.releaseUrl
	});
}

/**
 * Starts the client once per run, after the configuration is loaded.
 * Answers its stop, which ends the hourly timer and the progress listener.
 */
export function startUpdateClient(): () => void {
	if (started) return () => {};
	started = true;
	let stopped = false;
	let unlisten: Unlisten | null = null;

	void listen<DownloadProgress>(DOWNLOAD_PROGRESS_EVENT, ({ payload }) => {
		if (currentAttemptId !== '' && payload?.attemptId === currentAttemptId) updateProgress.set(payload);
	}).then(
		(stop) => {
			if (stopped) stop();
			else unlisten = stop;
		},
		() => {}
	);

	void (async () => {
		await adoptCachedDownload();
		if (!stopped && autoUpdateOn()) await runUpdateCheck({ silent: true });
	})();

	const timer = setInterval(() => {
		if (autoUpdateOn() && get(updatePhase) !== 'installing') void runUpdateCheck({ silent: true });
	}, UPDATE_POLL_INTERVAL_MS);

	return () => {
		stopped = true;
		started = false;
		clearInterval(timer);
		unlisten?.();
		unlisten = null;
	};
}
