// The traffic store: the latest sample of the selected interface and the
// last two minutes or so of both rates for the charts.

import { createListeners, createSession } from '$lib/tasks/session';
import { StartGate, type StartAnswer } from '$lib/tasks/startGate';
import type { TrafficUpdate } from '$lib/types';

/** Points kept per series: the charts show a sliding window, not the whole run. */
export const TRAFFIC_SERIES_POINTS = 120;

export interface ChartPoint {
	t: number;
	v: number | null;
}

export interface TrafficState {
	interfaces: string[];
	/** The interface shown, or "all". */
	iface: string;
	interval: number;
	running: boolean;
	latest: TrafficUpdate | null;
	rxSeries: ChartPoint[];
	txSeries: ChartPoint[];
}

export const trafficSession = createSession<TrafficState>({
	interfaces: [],
	iface: 'all',
	interval: 1,
	running: false,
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
