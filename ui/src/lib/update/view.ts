// The update dialog's pure rules: version order, the ignored-version test,
// the progress bar's width and its byte counts, and which status line and
// buttons the dialog shows for a state of the update client.

import type { Dictionary } from '$lib/i18n';
import type { DownloadedUpdate, DownloadProgress, UpdateCheckResult } from '$lib/types';

/** The bar's width while the total length is not known. */
export const UNKNOWN_TOTAL_PERCENT = 15;

const KIB = 1024;
const MIB = 1024 * 1024;

// "12abc" reads 12, "beta" reads 0: the leading digits only.
function leadingNumber(part: string | undefined): number {
	const digits = /^\d+/.exec(part ?? '');
	return digits ? Number(digits[0]) : 0;
}

function versionParts(version: string): number[] {
	const trimmed = version.trim().replace(/^[vV]/, '');
	const parts = trimmed.split('.');
	return [0, 1, 2].map((index) => leadingNumber(parts[index]));
}

/** Negative, 0 or positive as `a` is below, equal to or above `b` (major, minor, patch only). */
export function compareVersions(a: string, b: string): number {
	const left = versionParts(a);
	const right = versionParts(b);
	for (let index = 0; index < 3; index += 1) {
		const difference = (left[index] ?? 0) - (right[index] ?? 0);
		if (difference !== 0) return difference;
	}
	return 0;
}

/** True when `version` is the ignored version or older; never with an empty text on either side. */
export function isIgnoredVersion(version: string, ignored: string): boolean {
	if (version === '' || ignored === '') return false;
	return compareVersions(version, ignored) <= 0;
}

/** The bar's width in percent: the received share rounded and clamped, or a fixed part when the total is unknown. */
export function progressPercent(progress: DownloadProgress | null): number {
	if (progress === null || !progress.total) return UNKNOWN_TOTAL_PERCENT;
	const percent = Math.round((progress.downloaded / progress.total) * 100);
	return Math.min(100, Math.max(0, percent));
}

export function formatProgressBytes(bytes: number): string {
	if (bytes < KIB) return `${bytes} B`;
	if (bytes < MIB) return `${(bytes / KIB).toFixed(1)} KB`;
	return `${(bytes / MIB).toFixed(1)} MB`;
}

/** "1.5 MB / 4.0 MB", or the received count alone when the total is not known. */
export function progressText(progress: DownloadProgress): string {
	const received = formatProgressBytes(progress.downloaded);
	return progress.total ? `${received} / ${formatProgressBytes(progress.total)}` : received;
}

export type UpdatePhase = 'idle' | 'checking' | 'downloading' | 'ready' | 'installing';

/** What the dialog reads from the update client and the configuration. */
export interface DialogInput {
	phase: UpdatePhase;
	info: UpdateCheckResult | null;
	downloaded: DownloadedUpdate | null;
	error: string;
	ignoredVersion: string;
	appVersion: string;
}

export type StatusLine =
	| { kind: 'checking' }
	| { kind: 'installing' }
	| { kind: 'ignored'; version: string }
	| { kind: 'ready'; version: string }
	| { kind: 'offered'; version: string }
	| { kind: 'upToDate' }
	| { kind: 'none' };

export type DialogAction = 'cancelDownload' | 'unignore' | 'download' | 'restart' | 'ignore';

export interface DialogView {
	version: string;
	ignoredNow: boolean;
	status: StatusLine;
	/** The release notes to show, or "" for none. */
	notes: string;
	/** The first button reads "Later" (an update is at hand) rather than "Cancel". */
	laterButton: boolean;
	actions: DialogAction[];
}

/** The dialog's content for one state; the component only draws it. */
export function dialogView(input: DialogInput): DialogView {
	const { phase, info, downloaded, error } = input;
	const offered = info?.updateAvailable === true;
	const version = info?.latestVersion || downloaded?.version || '';
	const ignoredNow =
		offered && isIgnoredVersion(version, input.ignoredVersion) && !(downloaded !== null && compareVersions(downloaded.version, version) === 0);

	let status: StatusLine;
	if (phase === 'checking') status = { kind: 'checking' };
	else if (phase === 'installing') status = { kind: 'installing' };
	else if (ignoredNow) status = { kind: 'ignored', version };
	else if (phase === 'ready' || downloaded !== null) status = { kind: 'ready', version };
	else if (offered) status = { kind: 'offered', version };
	else if (error === '') status = { kind: 'upToDate' };
	else status = { kind: 'none' };

	const notesSource = downloaded?.releaseNotes || info?.releaseNotes || '';
	const notes = !ignoredNow && phase !== 'installing' ? notesSource : '';

	let actions: DialogAction[] = [];
	if (phase === 'downloading') actions = ['cancelDownload'];
	else if (phase === 'checking') actions = [];
	else if (ignoredNow) actions = ['unignore', 'download'];
	else if (phase === 'ready' || (downloaded !== null && compareVersions(downloaded.version, input.appVersion) > 0))
		actions = ['restart'];
	else if (offered) actions = ['ignore', 'download'];

	return { version, ignoredNow, status, notes, laterButton: offered || phase === 'ready', actions };
}

// The back end's update errors in the user's language. Each row is the back
// end's exact text, or the lead-in of a text whose rest is a detail (an
// operating-system or transfer message, kept as it came).
type UpdateTexts = Dictionary['update'];
type UpdateErrorKey = { [K in keyof UpdateTexts]: K extends `err${string}` ? K : never }[keyof UpdateTexts];

const UPDATE_ERRORS: readonly (readonly [string, UpdateErrorKey])[] = [
	['Updates are not configured: this build has no update key.', 'errNotConfigured'],
	['The update key of this build is unusable: ', 'errKeyUnusable'],
	['The update feed is no https address.', 'errFeedNotHttps'],
	['Update check timed out.', 'errTimeout'],
	['Failed to check updates: ', 'errCheck'],
	['Failed to download update: ', 'errDownload'],
	['Failed to install update: ', 'errInstall'],
	['Failed to restore cached update: ', 'errRestore'],
	['Update package is larger than 512 MiB.', 'errTooLarge'],
	['No update available.', 'errNoUpdate'],
	['Update version changed; check for updates again.', 'errVersionChanged'],
	['Update download is no longer current.', 'errNotCurrent'],
	['Cached update is no longer newer than this version.', 'errCachedNotNewer'],
	['Cached release version mismatch.', 'errCachedMismatch']
];

/** The back end's marker for an install refused while tasks run. */
const TASKS_RUNNING = 'tasks-running';

/** The dialog's error line for an update command's error text. */
export function updateErrorLine(text: string, texts: UpdateTexts): string {
	if (text === TASKS_RUNNING) return texts.tasksBlocked;
	for (const [english, key] of UPDATE_ERRORS) {
		if (english.endsWith(': ') ? text.startsWith(english) : text === english) {
			return texts[key] + text.slice(english.length);
		}
	}
	return text;
}
