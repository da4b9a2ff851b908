// The ping store: the monitor's targets and settings, the last sample per
// target, and a redraw counter. Samples of many targets arrive interleaved
// and fast; the store takes each one at once but lets readers redraw at most
// every PING_REDRAW_MS through `dataEpoch`.

import { createListeners, createSession } from '$lib/tasks/session';
import { StartGate, type StartAnswer } from '$lib/tasks/startGate';
import type { PingUpdate } from '$lib/types';

/** The least time between two redraws of the ping view. */
export const PING_REDRAW_MS = 200;

export const MAX_PING_TARGETS_UI = 128;

export type HistoryFilter = 'all' | 'loss' | 'spike' | 'issues';

export interface PingState {
	targets: string[];
	mode: 'icmp' | 'tcp';
	tcpPort: number;
	/** Seconds between probes. */
	interval: number;
	running: boolean;
	/** The last sample of each target. */
	updates: Record<string, PingUpdate>;
	activeTarget: string | null;
	/** Bumped when readers should redraw. */
	dataEpoch: number;
	historyFilter: HistoryFilter;
}

export const pingSession = createSession<PingState>({
	targets: ['127.0.0.1'],
	mode: 'icmp',
	tcpPort: 443,
	interval: 1,
	running: false,
	updates: {},
	activeTarget: null,
	dataEpoch: 0,
	historyFilter: 'all'
});

type PingEvents = { update: PingUpdate };

export const pingGate = new StartGate<PingEvents, null>({ update: 'list' });

const sampleListeners = createListeners<PingUpdate>();

/** Runs after every applied sample. */
export const onPingUpdate = sampleListeners.add;

let redrawTimer: ReturnType<typeof setTimeout> | null = null;
let lastRedraw = 0;

function bumpEpoch(): void {
	pingSession.update((state) => ({ ...state, dataEpoch: state.dataEpoch + 1 }));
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

function applyUpdate(update: PingUpdate): void {
	pingSession.update((state) => ({
		...state,
		updates: { ...state.updates, [update.target]: update },
		activeTarget: state.activeTarget ?? update.target
	}));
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

/** Clears the last run's samples for a new one. */
export function resetPingRun(): void {
	pingSession.update((state) => ({
		...state,
		running: true,
		updates: {},
		activeTarget: state.targets[0] ?? null,
		dataEpoch: state.dataEpoch + 1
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
