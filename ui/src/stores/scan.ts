// The scan store: the scan view's form, the running scan and its hosts.
//
// It lives for the page's whole run, so a scan started here keeps filling it
// while another view is shown, and coming back shows what arrived meanwhile.
// The shell's listeners hand it the five scan events; its start gate ties
// them to the start that created the task (events before the start command's
// answer are held, those of other tasks dropped). Applied events collect in
// one pending batch that becomes one store update every PROBE_FLUSH_MS, so a
// scan of a thousand hosts redraws a few times a second, not once per event.

import { get, writable, type Readable } from 'svelte/store';
import { errorText, getRecents, getRunningTasks, getScanHosts, probeStart, probeStop } from '$lib/bridge';
import { stopTask } from '$lib/tasks/protocol';
import { createSession } from '$lib/tasks/session';
import { StartGate, type StartAnswer } from '$lib/tasks/startGate';
import type { ScanStoreHooks } from '$lib/tasks/types';
import type { ProbeProgress, ProbeStartArgs } from '$lib/types';
import { savedConfig } from '$stores/config';
import { t } from '$stores/appearance';
import { applyBatch, IDLE_PROGRESS, PendingBatch, PROBE_FLUSH_MS } from '$lib/scan/batch';
import { mapProbeError as mapWithTexts, ownText, PUBLIC_RANGE, type OwnText, type ProbeError } from '$lib/scan/errors';
import { mergeFetchedHosts, type HostRecord, type OpenPort } from '$lib/scan/hosts';

/** Attempt timeout sent with every start. */
const ATTEMPT_TIMEOUT_MS = 1000;
/** Parallel attempts when no configuration is loaded. */
const DEFAULT_CONCURRENCY = 64;

export type PortPreset = 'common' | '1-1024' | 'custom';
export type DiscoveryMethod = 'auto' | 'icmp' | 'arp' | 'mdns';

export interface ProbeSession {
	range: string;
	scanPorts: boolean;
	portPreset: PortPreset;
	customPorts: string;
	discoveryMethod: DiscoveryMethod;
	running: boolean;
	showPublicConfirm: boolean;
	errorMsg: string;
	progress: ProbeProgress;
	/** Always in address order. */
	hosts: HostRecord[];
	selectedIp: string | null;
}

function initialSession(): ProbeSession {
	return {
		range: '',
		scanPorts: true,
		portPreset: 'common',
		customPorts: '',
		discoveryMethod: 'auto',
		running: false,
		showPublicConfirm: false,
		errorMsg: '',
		progress: { ...IDLE_PROGRESS },
		hosts: [],
		selectedIp: null
	};
}

const session = createSession<ProbeSession>(initialSession());

/** The scan store; change it through the functions below. */
export const probeSession: Readable<ProbeSession> = { subscribe: session.subscribe };

/** Sets any fields of the store. */
export function patchProbeSession(patch: Partial<ProbeSession>): void {
	session.patch(patch);
}

// The banner's text when it is one of the window's own, with the text it was
// shown as: a language switch says it again in the new language, as long as
// nothing has replaced it meanwhile. A back-end text is never translated.
let ownError: { own: OwnText; shown: string } | null = null;

/** The fields that show `message` in the banner (`own` when it is the window's own text). */
function errorPatch(message: string, own?: OwnText): Pick<ProbeSession, 'errorMsg'> {
	ownError = own ? { own, shown: message } : null;
	return { errorMsg: message };
}

t.subscribe((texts) => {
	if (ownError === null) return;
	if (session.get().errorMsg !== ownError.shown) {
		ownError = null;
		return;
	}
	const again = ownText(ownError.own, texts.probe);
	if (again === ownError.shown) return;
	ownError.shown = again;
	patchProbeSession({ errorMsg: again });
});

// A start under way, from the press of Start to the end of its command.
const startingFlag = writable(false);
export const starting: Readable<boolean> = { subscribe: startingFlag.subscribe };

const recents = writable<string[]>([]);
/** The recent ranges, newest first, as last read. */
export const recentRanges: Readable<string[]> = { subscribe: recents.subscribe };

type ScanEvents = {
	host: HostRecord;
	ports: { ip: string; openPorts: OpenPort[] };
	progress: ProbeProgress;
};

// Key order is the replay order: hosts before their ports.
const gate = new StartGate<ScanEvents, boolean>({ host: 'list', ports: 'list', progress: 'slot' });

const batch = new PendingBatch();
let flushTimer: ReturnType<typeof setTimeout> | null = null;
const flushListeners = new Set<(flush: { newIps: string[] }) => void>();

function scheduleFlush(): void {
	flushTimer ??= setTimeout(flushProbeBatch, PROBE_FLUSH_MS);
}

function cancelFlush(): void {
	if (flushTimer !== null) clearTimeout(flushTimer);
	flushTimer = null;
}

/** Applies the pending batch now, in one store update. */
export function flushProbeBatch(): void {
	cancelFlush();
	if (batch.empty) return;
	const { result, newIps } = applyBatch(session.get(), batch);
	batch.clear();
	session.patch(result);
	for (const listener of [...flushListeners]) listener({ newIps });
}

/** Calls `listener` after every flush that changed the store; answers the unsubscribe. */
export function onProbeHostsFlushed(listener: (flush: { newIps: string[] }) => void): () => void {
	flushListeners.add(listener);
	return () => flushListeners.delete(listener);
}

function applyHost(host: HostRecord): void {
	batch.addHost(host);
	scheduleFlush();
}

function applyPorts({ ip, openPorts }: ScanEvents['ports']): void {
	batch.addPorts(ip, openPorts);
	scheduleFlush();
}

function applyProgress(progress: ProbeProgress): void {
	batch.setProgress(progress);
	scheduleFlush();
}

/** Ends the current run: flush, forget the task, not running, progress reset. */
export function finishScan(): void {
	flushProbeBatch();
	gate.forget();
	patchProbeSession({ running: false, progress: { ...IDLE_PROGRESS } });
}

function resetForNewTask(): void {
	cancelFlush();
	batch.clear();
	refusedArgs = null;
	patchProbeSession({
		showPublicConfirm: false,
		...errorPatch(''),
		running: true,
		progress: { ...IDLE_PROGRESS },
		hosts: [],
		selectedIp: null
	});
}

/**
 * The start command answered `taskId` for the start that got `generation`:
 * "stale", "running", or "done" / "cancelled" when the task ended before the
 * answer came.
 */
export function resolveProbeStart(taskId: string, generation: number): StartAnswer {
	return gate.resolveStart(taskId, generation, {
		reset: resetForNewTask,
		apply: { host: applyHost, ports: applyPorts, progress: applyProgress },
		afterApply: flushProbeBatch,
		done: (cancelled) => {
			finishScan();
			return cancelled ? 'cancelled' : 'done';
		}
	});
}

/** The message for a scan error text in the current language. */
export function mapProbeError(text: string): ProbeError {
	return mapWithTexts(text, get(t).probe);
}

/**
 * Shows an error; a public-range refusal opens the confirmation instead of
 * ending the run. `own` names the window's text the message came from, so
 * that it follows a change of language.
 */
export function showProbeError(message: string, code?: string, own?: OwnText): void {
	if (code === PUBLIC_RANGE) {
		// The task refused the range it was started with: confirming asks for that one.
		refusedArgs = lastSentArgs;
		patchProbeSession({ ...errorPatch(message, own), showPublicConfirm: true, running: false });
	} else {
		patchProbeSession(errorPatch(message, own));
	}
}

/** Folds the stored hosts of the last scan into the shown ones. */
export function mergeScanHosts(fetched: readonly HostRecord[]): void {
	const hosts = mergeFetchedHosts(session.get().hosts, fetched);
	patchProbeSession({ hosts, selectedIp: session.get().selectedIp ?? hosts[0]?.ip ?? null });
}

/** What the shell's listeners call. */
export const scanStore: ScanStoreHooks = {
	isRunning: () => session.get().running,
	hosts: () => session.get().hosts,
	hostEvent(taskId, host) {
		if (gate.offer('host', taskId, host)) applyHost(host);
	},
	portsEvent(taskId, ip, openPorts) {
		if (gate.offer('ports', taskId, { ip, openPorts })) applyPorts({ ip, openPorts });
	},
	progressEvent(taskId, { phase, percent, current: done, total }) {
		const progress = { phase, percent, current: done, total };
		if (!gate.offer('progress', taskId, progress)) return false;
		applyProgress(progress);
		return true;
	},
	doneEvent: (taskId, cancelled) => gate.offerDone(taskId, cancelled),
	finish: finishScan,
	isCurrentTask: (taskId) => gate.isCurrent(taskId),
	showProbeError,
	mapProbeError,
	onProbeHostsFlushed
};

/** Re-reads the recent ranges; a failure keeps the last ones. */
export async function loadRecentRanges(): Promise<void> {
	recents.set((await getRecents()).recentRanges);
}

// The arguments of the last start sent, and those of the start refused for
// its public addresses while the confirmation shows: confirming sends exactly
// these again with allowPublic, whatever the form holds by then.
let lastSentArgs: ProbeStartArgs | null = null;
let refusedArgs: ProbeStartArgs | null = null;

function startArgs(allowPublic: boolean): ProbeStartArgs {
	const customPorts = session.get().customPorts.trim();
	return {
		range: session.get().range,
		scanPorts: session.get().scanPorts,
		portPreset: session.get().portPreset,
		...(customPorts === '' ? {} : { customPorts }),
		timeoutMs: ATTEMPT_TIMEOUT_MS,
		// The saved settings, not a value the settings view holds half typed.
		concurrency: get(savedConfig)?.scanConcurrency ?? DEFAULT_CONCURRENCY,
		discoveryMethod: session.get().discoveryMethod,
		allowPublic
	};
}

/** What became of one press of Start. */
export type ScanStartOutcome = 'busy' | 'invalid' | 'failed' | StartAnswer;

/**
 * Starts a scan with the form's values; `allowPublic` comes from the
 * public-range confirmation. Does nothing while a start is under way or a
 * scan runs. Never rejects: every failure ends in the error banner.
 */
export async function startScan(allowPublic = false): Promise<ScanStartOutcome> {
	if (get(startingFlag) || session.get().running) return 'busy';
	if (session.get().range.trim() === '') {
		patchProbeSession({ ...errorPatch(get(t).probe.rangeRequired, { key: 'rangeRequired' }), running: false });
		return 'invalid';
	}
	if (session.get().scanPorts && session.get().portPreset === 'custom' && session.get().customPorts.trim() === '') {
		patchProbeSession({ ...errorPatch(get(t).probe.customPortsRequired, { key: 'customPortsRequired' }), running: false });
		return 'invalid';
	}
	return sendStart(startArgs(allowPublic));
}

/** Steps 3 to 7 of a start: the command with `args`, and what its answer means. */
async function sendStart(args: ProbeStartArgs): Promise<ScanStartOutcome> {
	if (get(startingFlag) || session.get().running) return 'busy';
	refusedArgs = null;
	patchProbeSession({ ...errorPatch(''), showPublicConfirm: false });
	startingFlag.set(true);
	const generation = gate.beginStart();
	try {
		let taskId: string;
		try {
			lastSentArgs = args;
			taskId = await probeStart(args);
		} catch (error) {
			// Shown even after a stop pressed meanwhile: the user still learns
			// why nothing started ("probe already running", a public range).
			gate.cancelStart();
			gate.forget();
			const { message, code, own } = mapProbeError(errorText(error));
			if (code === PUBLIC_RANGE) {
				refusedArgs = args;
				patchProbeSession({ showPublicConfirm: true, ...errorPatch(message, own), running: false });
			} else {
				patchProbeSession({ ...errorPatch(message, own), running: false });
			}
			return 'failed';
		}
		const answer = resolveProbeStart(taskId, generation);
		if (answer === 'stale') {
			patchProbeSession({ running: false });
			await probeStop().catch((error: unknown) => console.error('could not stop a superseded scan:', error));
		} else if (answer !== 'running') {
			await loadRecentRanges().catch(() => {});
		}
		return answer;
	} finally {
		startingFlag.set(false);
	}
}

/** Stops from the view: the task's own done event is dropped with it. */
export async function stopScan(): Promise<void> {
	flushProbeBatch();
	await stopTask(gate, probeStop, () => patchProbeSession({ running: false, progress: { ...IDLE_PROGRESS } }));
}

/**
 * The public-range confirmation: the refused start again, exactly as it was
 * sent, with public addresses allowed.
 */
export function confirmPublicScan(): Promise<ScanStartOutcome> {
	const refused = refusedArgs;
	patchProbeSession({ showPublicConfirm: false });
	if (refused === null) return startScan(true);
	return sendStart({ ...refused, allowPublic: true });
}

export function cancelPublicScan(): void {
	refusedArgs = null;
	patchProbeSession({ showPublicConfirm: false, running: false });
}

function scanUnderWay(): boolean {
	return session.get().running || get(startingFlag);
}

/**
 * What the scan view reads when it is shown: the default range, whether a
 * scan still runs (so Stop works after leaving and coming back), the stored
 * hosts unless a scan runs, and the recent ranges. A failed read skips the
 * rest silently.
 */
export async function loadScanView(): Promise<void> {
	const defaultCidr = get(savedConfig)?.defaultCidr ?? '';
	if (defaultCidr !== '' && session.get().range.trim() === '' && !session.get().running) patchProbeSession({ range: defaultCidr });
	try {
		const tasks = await getRunningTasks();
		if (tasks.some((task) => task.kind === 'probe')) patchProbeSession({ running: true });
		// While a scan runs the back end still holds the previous scan's hosts,
		// and the store already has everything this one found (the shell feeds
		// it whether the view is shown or not): merging would mix the two.
		if (!scanUnderWay()) {
			const hosts = await getScanHosts();
			// A start pressed while the read was under way owns the list now.
			if (hosts.length > 0 && !scanUnderWay()) mergeScanHosts(hosts);
		}
		await loadRecentRanges();
	} catch {
		// The view stays as it was; the next visit tries again.
	}
}
