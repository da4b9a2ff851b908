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
import { StartGate, type StartAnswer } from '$lib/tasks/startGate';
import type { ScanStoreHooks } from '$lib/tasks/types';
import type { ProbeProgress, ProbeStartArgs } from '$lib/types';
import { savedConfig } from '$stores/config';
import { t } from '$stores/appearance';
import { applyBatch, IDLE_PROGRESS, PendingBatch, PROBE_FLUSH_MS } from './batch';
import { mapProbeError as mapWithTexts, PUBLIC_RANGE, type ProbeError } from './errors';
import { mergeFetchedHosts, type HostRecord, type OpenPort } from './hosts';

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

const session = writable<ProbeSession>(initialSession());
let current = initialSession();
session.subscribe((value) => (current = value));

/** The scan store; change it through the functions below. */
export const probeSession: Readable<ProbeSession> = { subscribe: session.subscribe };

/** Sets any fields of the store. */
export function patchProbeSession(patch: Partial<ProbeSession>): void {
	session.update((value) => ({ ...value, ...patch }));
}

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
	const { result, newIps } = applyBatch(current, batch);
	batch.clear();
	session.set({ ...current, ...result });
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
	patchProbeSession({
		showPublicConfirm: false,
		errorMsg: '',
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

/** Shows an error; a public-range refusal opens the confirmation instead of ending the run. */
export function showProbeError(message: string, code?: string): void {
	if (code === PUBLIC_RANGE) patchProbeSession({ errorMsg: message, showPublicConfirm: true, running: false });
	else patchProbeSession({ errorMsg: message });
}

/** Folds the stored hosts of the last scan into the shown ones. */
export function mergeScanHosts(fetched: readonly HostRecord[]): void {
	const hosts = mergeFetchedHosts(current.hosts, fetched);
	patchProbeSession({ hosts, selectedIp: current.selectedIp ?? hosts[0]?.ip ?? null });
}

/** What the shell's listeners call. */
export const scanStore: ScanStoreHooks = {
	isRunning: () => current.running,
	hosts: () => current.hosts,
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

function startArgs(allowPublic: boolean): ProbeStartArgs {
	const customPorts = current.customPorts.trim();
	return {
		range: current.range,
		scanPorts: current.scanPorts,
		portPreset: current.portPreset,
		...(customPorts === '' ? {} : { customPorts }),
		timeoutMs: ATTEMPT_TIMEOUT_MS,
		// The saved settings, not a value the settings view holds half typed.
		concurrency: get(savedConfig)?.scanConcurrency ?? DEFAULT_CONCURRENCY,
		discoveryMethod: current.discoveryMethod,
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
	if (get(startingFlag) || current.running) return 'busy';
	const texts = get(t).probe;
	if (current.range.trim() === '') {
		patchProbeSession({ errorMsg: texts.rangeRequired, running: false });
		return 'invalid';
	}
	if (current.scanPorts && current.portPreset === 'custom' && current.customPorts.trim() === '') {
		patchProbeSession({ errorMsg: texts.customPortsRequired, running: false });
		return 'invalid';
	}
	patchProbeSession({ errorMsg: '', showPublicConfirm: false });
	startingFlag.set(true);
	const generation = gate.beginStart();
	try {
		let taskId: string;
		try {
			taskId = await probeStart(startArgs(allowPublic));
		} catch (error) {
			// Shown even after a stop pressed meanwhile: the user still learns
			// why nothing started ("probe already running", a public range).
			gate.cancelStart();
			gate.forget();
			const { message, code } = mapProbeError(errorText(error));
			if (code === PUBLIC_RANGE) patchProbeSession({ showPublicConfirm: true, errorMsg: message, running: false });
			else patchProbeSession({ errorMsg: message, running: false });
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

/** The public-range confirmation: start again with public addresses allowed. */
export function confirmPublicScan(): Promise<ScanStartOutcome> {
	patchProbeSession({ showPublicConfirm: false });
	return startScan(true);
}

export function cancelPublicScan(): void {
	patchProbeSession({ showPublicConfirm: false, running: false });
}

/**
 * What the scan view reads when it is shown: the default range, whether a
 * scan still runs (so Stop works after leaving and coming back), the stored
 * hosts and the recent ranges. A failed read skips the rest silently.
 */
export async function loadScanView(): Promise<void> {
	const defaultCidr = get(savedConfig)?.defaultCidr ?? '';
	if (defaultCidr !== '' && current.range.trim() === '' && !current.running) patchProbeSession({ range: defaultCidr });
	try {
		const tasks = await getRunningTasks();
		if (tasks.some((task) => task.kind === 'probe')) patchProbeSession({ running: true });
		const hosts = await getScanHosts();
		if (hosts.length > 0) mergeScanHosts(hosts);
		await loadRecentRanges();
	} catch {
		// The view stays as it was; the next visit tries again.
	}
}
