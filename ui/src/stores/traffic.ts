// The traffic store: the latest sample of the selected interface and the
// last two minutes or so of both rates for the charts.

import { errorText, getRunningTasks, listInterfaces, trafficStart, trafficStop } from '$lib/bridge';
import type { ChartPoint } from '$lib/chart/points';
import { checkNumber, type NumberBounds } from '$lib/fields/numbers';
import type { Message } from '$lib/i18n';
import { startTask, stopTask, type StartOutcome } from '$lib/tasks/protocol';
import { createListeners, createSession } from '$lib/tasks/session';
import { StartGate, type StartAnswer } from '$lib/tasks/startGate';
import type { TrafficUpdate } from '$lib/types';

/** Points kept per series: the charts show a sliding window, not the whole run. */
export const TRAFFIC_SERIES_POINTS = 120;
/** The sample interval the form takes, in seconds. */
export const TRAFFIC_INTERVAL_BOUNDS: NumberBounds = { min: 1, whole: true };

export interface TrafficState {
	interfaces: string[];
	/** The interface shown, or "all". */
	iface: string;
	/** Seconds between samples; null while the field is empty. A start checks it against TRAFFIC_INTERVAL_BOUNDS. */
	interval: number | null;
	running: boolean;
	/** Why the last start was refused (the back end's text as it came, or the form's own); empty otherwise. */
	error: Message;
	latest: TrafficUpdate | null;
	rxSeries: ChartPoint[];
	txSeries: ChartPoint[];
}

export const trafficSession = createSession<TrafficState>({
	interfaces: [],
	iface: 'all',
	interval: 1,
	running: false,
	error: '',
	latest: null,
	rxSeries: [],
	txSeries: []
});

type TrafficEvents = {
	sample: TrafficUpdate;
};

export const trafficGate = new StartGate<TrafficEvents, null>({ sample: 'list' });

const sampleListeners = createListeners<TrafficUpdate>();

/** Runs after every sample that was shown (samples of other interfaces are not). */
export const onTrafficSample = sampleListeners.add;

function lastPoints(series: ChartPoint[], point: ChartPoint): ChartPoint[] {
	return [...series, point].slice(-TRAFFIC_SERIES_POINTS);
}

function applySample(sample: TrafficUpdate): void {
	const state = trafficSession.get();
	if (state.iface !== 'all' && sample.interface !== state.iface) return;
	trafficSession.patch({
		latest: sample,
		rxSeries: lastPoints(state.rxSeries, { t: sample.timestamp, v: sample.rxBytesPerSec }),
		txSeries: lastPoints(state.txSeries, { t: sample.timestamp, v: sample.txBytesPerSec })
	});
	sampleListeners.notify(sample);
}

function applyDone(): void {
	trafficGate.forget();
	trafficSession.patch({ running: false });
}

export function trafficUpdateEvent(sample: TrafficUpdate): boolean {
	const apply = trafficGate.offer('sample', sample.taskId, sample);
	if (apply) applySample(sample);
	return apply;
}

export function trafficDoneEvent(taskId: unknown): boolean {
	const apply = trafficGate.offerDone(taskId, null);
	if (apply) applyDone();
	return apply;
}

/** Clears the last run's figures for a new one. */
export function resetTrafficRun(): void {
	trafficSession.patch({ running: true, latest: null, rxSeries: [], txSeries: [] });
}

export function setTrafficCurrentTask(taskId: string | null): void {
	trafficGate.setCurrent(taskId);
}

export function resolveTrafficStart(taskId: string, generation: number): StartAnswer {
	return trafficGate.resolveStart(taskId, generation, {
		apply: { sample: applySample },
		done: () => {
			applyDone();
			return 'done';
		}
	});
}

/**
 * What the view reads when it is shown: the interfaces on the first visit
 * (the back end lists "all" first, which becomes the choice), then whether a
 * monitor still runs. A failure skips the rest silently.
 */
export async function loadTrafficView(): Promise<void> {
	try {
		if (trafficSession.get().interfaces.length === 0) {
			const listed = await listInterfaces();
			const interfaces = Array.isArray(listed) ? listed : [];
			trafficSession.patch({ interfaces, iface: interfaces[0] ?? 'all' });
		}
		const tasks = await getRunningTasks();
		if (tasks.some((task) => task.kind === 'traffic')) trafficSession.patch({ running: true });
	} catch {
		// The view stays as it was; the next visit tries again.
	}
}

/**
 * Starts the monitor for the chosen interface. Does nothing while one runs
 * or starts; an interval that is not a whole number of seconds from 1 (an
 * emptied field too) is refused without a command ("invalid"). `onReset`
 * runs once the run's figures are cleared, before the command. A refused or
 * failed start shows why as the view's error.
 */
export async function startTraffic(onReset: () => void = () => {}): Promise<StartOutcome | 'invalid'> {
	const { iface, running } = trafficSession.get();
	if (running || trafficGate.starting) return 'busy';
	const checked = checkNumber(trafficSession.get().interval, TRAFFIC_INTERVAL_BOUNDS, (texts) => texts.traffic.interval);
	if (!checked.ok) {
		trafficSession.patch({ error: checked.error });
		return 'invalid';
	}
	const interval = checked.value;
	trafficSession.patch({ error: '' });
	return startTask({
		gate: trafficGate,
		isRunning: () => trafficSession.get().running,
		reset: () => {
			resetTrafficRun();
			onReset();
		},
		start: () => trafficStart({ interface: iface, intervalSecs: interval }),
		resolve: resolveTrafficStart,
		stop: trafficStop,
		setIdle: () => trafficSession.patch({ running: false }),
		onFailure: (error) => {
			console.error('could not start the traffic monitor:', error);
			trafficSession.patch({ error: errorText(error) });
		}
	});
}

export function stopTraffic(): Promise<void> {
	return stopTask(trafficGate, trafficStop, () => trafficSession.patch({ running: false }));
}
