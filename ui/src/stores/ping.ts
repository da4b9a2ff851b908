// The ping store: the monitor's targets and settings, the last sample per
// target, and a redraw counter. Samples of many targets arrive interleaved
// and fast; the store takes each one at once into that target's statistics
// (kept beside the store, not in it, so a sample does not copy them) but
// lets readers redraw at most every PING_REDRAW_MS through `dataEpoch`.
//
// Chart sizes and alerts follow the saved configuration, never the one the
// settings view is editing: a half-typed chart window must not cut charts.
// A chart's length has one source, `chartCapacity` (the saved window at the
// monitor's own interval): the settings view refits through it too, so the
// next sample never undoes a refit.
//
// A page that finds a monitor running that it did not start (after a
// reload) follows it by the task id the running-task list names, so its
// samples fill the view and its end, wherever the stop came from, shows.

import { get } from 'svelte/store';
import { errorText, getRecents, getRunningTasks, pingStart, pingStop, setPingTargets } from '$lib/bridge';
import { chartPointsFor, DEFAULT_CHART_POINTS, MAX_CHART_POINTS, type ChartPoint } from '$lib/chart/points';
import { downloadCsv } from '$lib/export';
import { checkNumbers, U16_MAX, type NumberBounds, type NumberCheck } from '$lib/fields/numbers';
import type { Message } from '$lib/i18n';
import { playAlertTone, showDesktopNotification } from '$lib/ping/alerts';
import { LOG_HEADER, logFileName, logRow, SUMMARY_HEADER, summaryFileName, summaryRow } from '$lib/ping/exports';
import {
	alertSettingsOf,
	checkAlert,
	createTargetState,
	passesFilter,
	recordSample,
	summaryOf,
	type HistoryFilter,
	type PingSample,
	type PingTargetState,
	type TargetSummary
} from '$lib/ping/stats';
import { addRule, MAX_PING_TARGETS_UI, type AddResult } from '$lib/ping/targets';
import { startTask, stopTask, type StartOutcome } from '$lib/tasks/protocol';
import { createListeners, createSession, type Session } from '$lib/tasks/session';
import { StartGate, type StartAnswer } from '$lib/tasks/startGate';
import type { PingUpdate, RunningTask } from '$lib/types';
import { t } from './appearance';
import { savedConfig } from './config';
import { pushLog } from './shell';

export { MAX_PING_TARGETS_UI, type AddResult, type HistoryFilter, type PingSample, type TargetSummary };

/** The least time between two redraws of the ping view. */
export const PING_REDRAW_MS = 200;
/** History rows the view's table shows. */
export const PING_HISTORY_ROWS = 100;
/** What the tool bar's number fields take: a TCP port, whole seconds from 1. */
export const PING_TCP_PORT_BOUNDS: NumberBounds = { min: 1, max: U16_MAX, whole: true };
export const PING_INTERVAL_BOUNDS: NumberBounds = { min: 1, whole: true };

export interface PingState {
	targets: string[];
	mode: 'icmp' | 'tcp';
	/** As typed: null while the field is empty. */
	tcpPort: number | null;
	/** Seconds between probes, as typed: null while the field is empty. */
	interval: number | null;
	running: boolean;
	/** Why the last start was refused (the back end's text as it came, or the form's own); empty otherwise. */
	error: Message;
	/** The last sample of each target. */
	updates: Record<string, PingUpdate>;
	activeTarget: string | null;
	/** Bumped when readers should redraw. */
	dataEpoch: number;
	historyFilter: HistoryFilter;
	/** The last target the add form or another view could not add because the list was full, until the list changes. */
	refusedTarget: string | null;
	/** Some sample of this run was taken by TCP because ICMP could not be had. */
	modeFallback: boolean;
}

const record = createSession<PingState>({
	targets: ['127.0.0.1'],
	mode: 'icmp',
	tcpPort: 443,
	interval: 1,
	running: false,
	error: '',
	updates: {},
	activeTarget: null,
	dataEpoch: 0,
	historyFilter: 'all',
	refusedTarget: null,
	modeFallback: false
});

// Samples come in batches: the shell hands the page every event queued since
// its last delivery in one script. Each sample enters its target's
// statistics at once, but what it changes in the record (the last sample,
// the first active target, the fallback flag) waits for the redraw tick that
// the sample schedules, which writes it together with the new `dataEpoch`:
// 128 targets cost the record's subscribers one update per tick instead of
// 128 a second. `get` answers the record with the pending samples in it, so
// no reader sees it behind the statistics, and a write takes them first;
// a read never writes, so a view may read the record while it redraws.
const pendingSamples = new Map<string, PingUpdate>();
let pendingFallback = false;

/** `current` with the pending samples in it. */
function withPending(current: PingState): PingState {
	if (pendingSamples.size === 0) return current;
	// Map order is first arrival: the first target to report is the one that
	// becomes active when none is, even if it reported again later.
	const [first] = pendingSamples.keys();
	const updates = { ...current.updates };
	for (const [target, sample] of pendingSamples) updates[target] = sample;
	return {
		...current,
		updates,
		activeTarget: current.activeTarget ?? first ?? null,
		modeFallback: current.modeFallback || pendingFallback
	};
}

/** `current` with the pending samples in it; they are no longer pending. */
function takePending(current: PingState): PingState {
	const next = withPending(current);
	pendingSamples.clear();
	pendingFallback = false;
	return next;
}

function queueSample(update: PingUpdate): void {
	pendingSamples.set(update.target, update);
	pendingFallback ||= update.modeFallback === true;
}

export const pingSession: Session<PingState> = {
	subscribe: record.subscribe,
	get: () => withPending(record.get()),
	patch: (fields) => record.update((current) => ({ ...takePending(current), ...fields })),
	update: (change) => record.update((current) => change(takePending(current)))
};

type PingEvents = { update: PingUpdate };

export const pingGate = new StartGate<PingEvents, null>({ update: 'list' });

const sampleListeners = createListeners<PingUpdate>();

/** Runs after every applied sample. */
export const onPingUpdate = sampleListeners.add;

/** Statistics per target, created by the target's first sample of a run. */
const states = new Map<string, PingTargetState>();

let redrawTimer: ReturnType<typeof setTimeout> | null = null;
let lastRedraw = 0;

// One write, so the tick notifies the record's readers once.
function bumpEpoch(): void {
	record.update((current) => {
		const state = takePending(current);
		return { ...state, dataEpoch: state.dataEpoch + 1 };
	});
}

function scheduleRedraw(): void {
	if (redrawTimer !== null) return;
	const wait = Math.max(0, PING_REDRAW_MS - (Date.now() - lastRedraw));
	redrawTimer = setTimeout(() => {
		redrawTimer = null;
		lastRedraw = Date.now();
		bumpEpoch();
	}, wait);
}

/** Points per chart for the saved configuration at the store's interval. */
function chartCapacity(): number {
	const config = get(savedConfig);
	// The record as it stands: pending samples do not change the interval.
	const points = config === null ? DEFAULT_CHART_POINTS : chartPointsFor(config.pingChartDurationMins, record.get().interval ?? 0);
	return Math.min(MAX_CHART_POINTS, points);
}

function stateFor(target: string, capacity: number): PingTargetState {
	let state = states.get(target);
	if (state === undefined) {
		state = createTargetState(capacity);
		states.set(target, state);
	} else if (state.chart.capacity !== capacity) {
		state.chart = state.chart.resized(capacity);
	}
	return state;
}

// The payload crosses the bridge as JSON: a missing or odd round-trip time
// counts as no answer rather than as a number that poisons the sums.
function sampleOf(update: PingUpdate): PingUpdate {
	const rtt = update.rttMs;
	return { ...update, rttMs: typeof rtt === 'number' && Number.isFinite(rtt) ? rtt : null };
}

function raiseAlert(state: PingTargetState, target: string, nowMs: number): void {
	const settings = alertSettingsOf(get(savedConfig));
	if (settings === null) return;
	const texts = get(t).ping;
	const text = checkAlert(state, target, settings, nowMs, { loss: texts.statsLoss, spikes: texts.statsSpikes });
	if (text === null) return;
	pushLog(`Ping alert — ${text}`, 'warn');
	if (settings.sound) playAlertTone();
	if (settings.notify) void showDesktopNotification(texts.alertTitle, text);
}

function applyUpdate(payload: PingUpdate): void {
	if (typeof payload.target !== 'string') return;
	const update = sampleOf(payload);
	// One reading of the clock: seconds for the chart, milliseconds for the cooldown.
	const nowMs = Date.now();
	const state = stateFor(update.target, chartCapacity());
	recordSample(state, update, nowMs / 1000);
	raiseAlert(state, update.target, nowMs);
	queueSample(update);
	scheduleRedraw();
	sampleListeners.notify(update);
}

function applyDone(): void {
	pingGate.forget();
	pingSession.patch({ running: false });
	bumpEpoch();
}

export function pingUpdateEvent(update: PingUpdate): boolean {
	const apply = pingGate.offer('update', update.taskId, update);
	if (apply) applyUpdate(update);
	return apply;
}

export function pingDoneEvent(taskId: unknown): boolean {
	const apply = pingGate.offerDone(taskId, null);
	if (apply) applyDone();
	return apply;
}

/** Clears the last run's samples and statistics for a new one. */
export function resetPingRun(): void {
	states.clear();
	pingSession.update((state) => ({
		...state,
		running: true,
		updates: {},
		activeTarget: state.targets[0] ?? null,
		dataEpoch: state.dataEpoch + 1,
		modeFallback: false
	}));
}

export function resolvePingStart(taskId: string, generation: number): StartAnswer {
	return pingGate.resolveStart(taskId, generation, {
		apply: { update: applyUpdate },
		done: () => {
			applyDone();
			return 'done';
		}
	});
}

// Readers of the per-target statistics.

export function pingChartPoints(target: string): ChartPoint[] {
	return states.get(target)?.chart.toArray() ?? [];
}

/** The target's newest chart point and how many points it has. */
export interface ChartTip {
	newest: ChartPoint | undefined;
	length: number;
}

/** Cheap to read on every tick: while it stays the same (`sameTip`), so do the target's chart points. */
export function pingChartTip(target: string): ChartTip {
	const chart = states.get(target)?.chart;
	return { newest: chart?.latest(1)[0], length: chart?.length ?? 0 };
}

// Points only change by a push, which brings a new newest point, or by a
// resize, which keeps the newest ones and so changes the length if anything.
export function sameTip(a: ChartTip, b: ChartTip): boolean {
	return a.newest === b.newest && a.length === b.length;
}

/** The newest `n` rows that pass `filter`, newest first. */
export function pingHistoryRows(target: string, n = PING_HISTORY_ROWS, filter: string = 'all'): PingSample[] {
	return states.get(target)?.history.latestWhere(n, (row) => passesFilter(row, filter)) ?? [];
}

/** Every stored row that passes `filter`, oldest first. */
export function pingAllHistory(target: string, filter: string = 'all'): PingSample[] {
	return (states.get(target)?.history.toArray() ?? []).filter((row) => passesFilter(row, filter));
}

export function pingHistoryLength(target: string): number {
	return states.get(target)?.history.length ?? 0;
}

export function targetSummary(target: string): TargetSummary {
	return summaryOf(states.get(target));
}

/** Every chart becomes a ring of min(900, capacity) points, keeping its newest ones. */
export function resizePingCharts(capacity: number): void {
	const points = Math.min(MAX_CHART_POINTS, capacity);
	for (const state of states.values()) state.chart = state.chart.resized(points);
	bumpEpoch();
}

/** After a save of the settings: every chart takes the length the samples will keep it at. */
export function fitPingCharts(): void {
	resizePingCharts(chartCapacity());
}

export function removeTargetState(target: string): void {
	states.delete(target);
}

// The target list.

/**
 * Adds `target` as given; the active target is set when there was none. A
 * full list keeps the refused target for the view to name.
 */
export function addPingTarget(target: string): AddResult {
	const state = pingSession.get();
	const result = addRule(state.targets, target);
	if (result === 'added') {
		pingSession.patch({
			targets: [...state.targets, target],
			activeTarget: state.activeTarget ?? target,
			refusedTarget: null
		});
	} else if (result === 'full') {
		pingSession.patch({ refusedTarget: target });
	}
	return result;
}

/** Sends the whole list to the back end, which a running monitor follows; failures are ignored. */
export async function savePingTargets(): Promise<void> {
	try {
		await setPingTargets(pingSession.get().targets);
	} catch {
		// The list stays as shown; the next change sends it again.
	}
}

/** The add form: trimmed, nothing for an empty text; the list is saved unless it is unchanged. */
export function addTargetFromForm(text: string): AddResult | null {
	const target = text.trim();
	if (target === '') return null;
	const result = addPingTarget(target);
	if (result === 'added') void savePingTargets();
	return result;
}

/** Drops the target and its statistics; the active target moves to the first one left. */
export function removePingTarget(target: string): void {
	removeTargetState(target);
	const state = pingSession.get();
	const targets = state.targets.filter((entry) => entry !== target);
	const activeTarget = state.activeTarget === target ? (targets[0] ?? null) : state.activeTarget;
	pingSession.patch({ targets, activeTarget, refusedTarget: null });
	void savePingTargets();
}

export function setActiveTarget(target: string): void {
	pingSession.patch({ activeTarget: target });
}

export function setHistoryFilter(filter: HistoryFilter): void {
	pingSession.patch({ historyFilter: filter });
}

// Start and stop.

// The port field is hidden in ICMP mode; its value then goes out as it is
// (an emptied one as 0) and only matters to the back end's TCP fallback.
function typedNumber(value: unknown): number {
	return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

/**
 * Starts the monitor on the whole list. Does nothing while it runs or
 * starts; a TCP port outside 1 to 65535 (in TCP mode) or an interval that is
 * not a whole number of seconds from 1, an emptied field too, is refused
 * without a command ("invalid"), the error saying what the field takes. A
 * failed start shows its text as the view's error.
 */
export async function startPing(): Promise<StartOutcome | 'invalid'> {
	const state = pingSession.get();
	if (state.running || pingGate.starting) return 'busy';
	// In the tool bar's order: the port comes first where it is shown.
	const fields: Record<string, NumberCheck> = {};
	if (state.mode === 'tcp') fields.tcpPort = { value: state.tcpPort, bounds: PING_TCP_PORT_BOUNDS, label: (texts) => texts.ping.tcpPort };
	fields.intervalSecs = { value: state.interval, bounds: PING_INTERVAL_BOUNDS, label: (texts) => texts.ping.interval };
	const checked = checkNumbers(fields);
	if (!checked.ok) {
		pingSession.patch({ error: checked.error });
		return 'invalid';
	}
	pingSession.patch({ error: '' });
	const tcpPort = checked.values.tcpPort ?? typedNumber(state.tcpPort);
	const intervalSecs = checked.values.intervalSecs ?? 0;
	return startTask({
		gate: pingGate,
		isRunning: () => pingSession.get().running,
		reset: resetPingRun,
		start: () => {
			const now = pingSession.get();
			return pingStart({ targets: now.targets, mode: now.mode, tcpPort, intervalSecs });
		},
		resolve: resolvePingStart,
		stop: pingStop,
		setIdle: () => pingSession.patch({ running: false }),
		onFailure: (error) => {
			console.error('ping_start failed:', error);
			pingSession.patch({ error: errorText(error) });
		}
	});
}

export function stopPing(): Promise<void> {
	return stopTask(pingGate, pingStop, () => pingSession.patch({ running: false }));
}

// The view's mount.

let firstMountDone = false;
let suggestions: string[] = [];
const suggestionListeners = createListeners<string[]>();

/** The recent targets offered by the add field, as last read. */
export const pingSuggestions = {
	subscribe(listener: (value: string[]) => void): () => void {
		listener(suggestions);
		return suggestionListeners.add(listener);
	}
};

// The back end keeps the recent targets exactly as they were started, blanks
// and repeats included; the field offers each target once, as it would be added.
function setSuggestions(list: unknown): void {
	const texts = Array.isArray(list) ? list.filter((entry): entry is string => typeof entry === 'string') : [];
	suggestions = [...new Set(texts.map((text) => text.trim()).filter((text) => text !== ''))];
	suggestionListeners.notify(suggestions);
}

/**
 * Takes the running-task list as the truth about the monitor: one running
 * is followed by its task id (a reload forgets the id the page started), so
 * its samples and its done event apply; none running ends the running state
 * the page may still show.
 */
export function followRunningMonitor(tasks: unknown): void {
	const list = Array.isArray(tasks) ? (tasks as Array<Partial<RunningTask> | null>) : [];
	const task = list.find((entry) => entry?.kind === 'ping');
	if (task === undefined || task === null) {
		if (pingSession.get().running) {
			pingGate.forget();
			pingSession.patch({ running: false });
		}
		return;
	}
	const id = typeof task.taskId === 'string' && task.taskId !== '' ? task.taskId : null;
	if (id !== null && pingGate.currentTaskId !== id) pingGate.setCurrent(id);
	pingSession.patch({ running: true });
}

/**
 * What the view does on mount: settings and the saved list on the first
 * mount of the run, the recent targets every time, whether a monitor runs,
 * and a target handed over in the address (saved at once when it is new).
 */
export async function loadPingView(queryTarget: string | null): Promise<void> {
	const first = !firstMountDone;
	firstMountDone = true;
	if (first) {
		const config = get(savedConfig);
		if (config !== null) {
			pingSession.patch({
				mode: config.pingMode === 'tcp' ? 'tcp' : 'icmp',
				tcpPort: config.pingTcpPort,
				interval: config.pingIntervalSecs
			});
		}
	}
	try {
		const recents = await getRecents();
		setSuggestions(recents?.recentPingTargets);
		if (first && Array.isArray(recents?.pingTargets)) {
			const targets = recents.pingTargets.slice(0, MAX_PING_TARGETS_UI);
			pingSession.patch({ targets, activeTarget: targets[0] ?? null });
		}
	} catch {
		// Keep the list as it is.
	}
	try {
		const generation = pingGate.generation;
		const tasks = await getRunningTasks();
		// A start or stop made meanwhile knows better than this reading.
		if (pingGate.generation === generation && !pingGate.starting) followRunningMonitor(tasks);
	} catch {
		// Whether a monitor runs is read again on the next mount.
	}
	// Addresses handed over by the other views are trimmed like typed ones:
	// the back end trims every target, so an untrimmed one would never match
	// its own samples.
	const handed = queryTarget?.trim() ?? '';
	if (handed !== '' && addPingTarget(handed) === 'added') void savePingTargets();
	const state = pingSession.get();
	if (state.activeTarget === null && state.targets.length > 0) pingSession.patch({ activeTarget: state.targets[0] ?? null });
}

// Exports.

/** The summary of every listed target, in list order. */
export function pingSummaryRows(): ReturnType<typeof summaryRow>[] {
	const state = pingSession.get();
	return state.targets.map((target) => summaryRow(target, state.updates[target], targetSummary(target)));
}

export function exportPingSummary(nowMs: number = Date.now()): void {
	downloadCsv(summaryFileName(nowMs), SUMMARY_HEADER, pingSummaryRows());
}

/** The active target's history under the current filter, oldest first. */
export function exportPingLog(nowMs: number = Date.now()): void {
	const { activeTarget, historyFilter } = pingSession.get();
	if (activeTarget === null) return;
	downloadCsv(logFileName(activeTarget, nowMs), LOG_HEADER, pingAllHistory(activeTarget, historyFilter).map(logRow));
}
