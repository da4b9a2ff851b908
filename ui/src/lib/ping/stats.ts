// Per-target statistics of the ping monitor, kept by the page: the back end
// reports one sample per probe and nothing else, so totals, spikes, the loss
// window behind alerts, the chart and the history all live here.
//
// A spike is judged against the target's own running mean, and only once
// five answers give that mean some weight; a sample right after a loss has
// nothing to rise from and is never one. Alerts look at the last
// PING_LOSS_WINDOW samples for loss and at the last k samples for a run of
// spikes, and a target alerts at most once per PING_ALERT_COOLDOWN_MS.
//
// Times: chart points and history rows carry seconds since the epoch (the
// charts' unit), while the alert cooldown is kept in milliseconds from end
// to end, so the caller passes both readings of one clock.

import type { ChartPoint } from '$lib/chart/points';
import type { PingUpdate } from '$lib/types';
import { RingBuffer } from './ring';

/** History rows kept per target. */
export const PING_HISTORY_CAP = 2000;
/** Samples behind the loss figure of an alert. */
export const PING_LOSS_WINDOW = 128;
/** Spike flags kept per target, enough for the longest spike run an alert may ask for. */
export const PING_RECENT_SPIKES = 32;
/** Least time between two alerts of one target. */
export const PING_ALERT_COOLDOWN_MS = 60_000;
/** A loss alert needs at least this many samples in the window. */
export const PING_ALERT_MIN_SAMPLES = 10;
/** Answers needed before spikes are judged. */
const SPIKE_MIN_OK = 5;
/** A spike is above max(2 × mean, mean + 15 ms) ... */
const SPIKE_MEAN_FACTOR = 2;
const SPIKE_MEAN_MARGIN_MS = 15;
/** ... or a rise over the previous sample above max(0.8 × mean, 10 ms). */
const SPIKE_RISE_FACTOR = 0.8;
const SPIKE_RISE_MIN_MS = 10;

export type HistoryFilter = 'all' | 'loss' | 'spike' | 'issues';

/** One history row: the sample as reported, with when it came and what it was. */
export interface PingSample {
	/** Seconds since the epoch at arrival. */
	t: number;
	seq: number;
	rttMs: number | null;
	status: string;
	mode: string;
	modeFallback: boolean;
	lossPercent: number;
	tcpPort: number;
	isLoss: boolean;
	isSpike: boolean;
}

export interface PingTargetState {
	chart: RingBuffer<ChartPoint>;
	history: RingBuffer<PingSample>;
	count: number;
	ok: number;
	spikes: number;
	/** Sum of the answered samples' RTTs. */
	rttSum: number;
	min: number | null;
	max: number | null;
	/** RTT of the previous sample; null after a loss. */
	prevRtt: number | null;
	/** One flag per sample (false for a loss), the last PING_RECENT_SPIKES. */
	recentSpikes: boolean[];
	/** True for a lost sample. */
	lossWindow: RingBuffer<boolean>;
	windowLost: number;
	/** Milliseconds since the epoch of the last alert; 0 before any. */
	lastAlertAt: number;
}

export function createTargetState(chartCapacity: number): PingTargetState {
	return {
		chart: new RingBuffer(chartCapacity),
		history: new RingBuffer(PING_HISTORY_CAP),
		count: 0,
		ok: 0,
		spikes: 0,
		rttSum: 0,
		min: null,
		max: null,
		prevRtt: null,
		recentSpikes: [],
		lossWindow: new RingBuffer(PING_LOSS_WINDOW),
		windowLost: 0,
		lastAlertAt: 0
	};
}

/** Whether `rtt` is a spike for a target in `state` (before the sample enters it). */
export function isPingSpike(rtt: number, state: PingTargetState): boolean {
	if (state.ok < SPIKE_MIN_OK || state.prevRtt === null) return false;
	const mean = state.rttSum / state.ok;
	if (rtt > Math.max(SPIKE_MEAN_FACTOR * mean, mean + SPIKE_MEAN_MARGIN_MS)) return true;
	return rtt - state.prevRtt > Math.max(SPIKE_RISE_FACTOR * mean, SPIKE_RISE_MIN_MS);
}

/** Takes one sample into the target's state; answers its history row. */
export function recordSample(state: PingTargetState, update: PingUpdate, nowSecs: number): PingSample {
	const rtt = update.rttMs;
	const isLoss = rtt === null;
	const isSpike = !isLoss && isPingSpike(rtt, state);
	const sample: PingSample = {
		t: nowSecs,
		seq: update.seq,
		rttMs: rtt,
		status: update.status,
		mode: update.mode,
		modeFallback: update.modeFallback,
		lossPercent: update.lossPercent,
		tcpPort: update.tcpPort,
		isLoss,
		isSpike
	};
	state.chart.push({ t: nowSecs, v: rtt });
	state.history.push(sample);
	if (state.lossWindow.push(isLoss) === true) state.windowLost = Math.max(0, state.windowLost - 1);
	if (isLoss) state.windowLost += 1;
	state.count += 1;
	if (isLoss) {
		state.prevRtt = null;
		state.recentSpikes.push(false);
	} else {
		state.ok += 1;
		state.rttSum += rtt;
		state.min = state.min === null ? rtt : Math.min(state.min, rtt);
		state.max = state.max === null ? rtt : Math.max(state.max, rtt);
		if (isSpike) state.spikes += 1;
		state.prevRtt = rtt;
		state.recentSpikes.push(isSpike);
	}
	if (state.recentSpikes.length > PING_RECENT_SPIKES) state.recentSpikes.splice(0, state.recentSpikes.length - PING_RECENT_SPIKES);
	return sample;
}

/** The alert settings of a configuration (absent keys take their defaults). */
export interface AlertSettings {
	lossPercent: number;
	spikeWindow: number;
	sound: boolean;
	notify: boolean;
}

export function alertSettingsOf(
	config: {
		pingAlertEnabled?: boolean;
		pingAlertLossPercent?: number;
		pingAlertSpikeWindow?: number;
		pingAlertSound?: boolean;
		pingAlertNotify?: boolean;
	} | null
): AlertSettings | null {
	if (config === null || config.pingAlertEnabled !== true) return null;
	return {
		lossPercent: config.pingAlertLossPercent ?? 5,
		spikeWindow: config.pingAlertSpikeWindow ?? 3,
		sound: config.pingAlertSound !== false,
		notify: config.pingAlertNotify !== false
	};
}

/** The labels an alert text is made of, in the page's language. */
export interface AlertLabels {
	loss: string;
	spikes: string;
}

/**
 * The alert check after a sample: answers the alert's text (target, ": ",
 * the reasons) and notes the time, or null. A loss alert needs a full enough
 * window with at least one lost sample in it: a threshold of 0 % means "any
 * loss", never "always".
 */
export function checkAlert(
	state: PingTargetState,
	target: string,
	settings: AlertSettings,
	nowMs: number,
	labels: AlertLabels
): string | null {
	if (nowMs - state.lastAlertAt < PING_ALERT_COOLDOWN_MS) return null;
	const n = state.lossWindow.length;
	const lossPct = n === 0 ? 0 : (state.windowLost / n) * 100;
	const k = Math.max(1, settings.spikeWindow);
	const recent = state.recentSpikes;
	const spikeRun = recent.length >= k && recent.slice(-k).every(Boolean);
	const lossAlert = n >= PING_ALERT_MIN_SAMPLES && state.windowLost > 0 && lossPct >= settings.lossPercent;
	if (!spikeRun && !lossAlert) return null;
	state.lastAlertAt = nowMs;
	const parts: string[] = [];
	if (lossAlert) parts.push(`${labels.loss} ${lossPct.toFixed(1)}%`);
	if (spikeRun) parts.push(`${labels.spikes} ×${k}`);
	return `${target}: ${parts.join(', ')}`;
}

export interface TargetSummary {
	count: number;
	ok: number;
	/** Percent of the samples lost, one decimal. */
	loss: number;
	lost: number;
	min: number | null;
	max: number | null;
	avg: number | null;
	spikes: number;
}

const NO_SUMMARY: TargetSummary = { count: 0, ok: 0, loss: 0, lost: 0, min: null, max: null, avg: null, spikes: 0 };

export function summaryOf(state: PingTargetState | undefined): TargetSummary {
	if (state === undefined || state.count === 0) return { ...NO_SUMMARY };
	const lost = state.count - state.ok;
	return {
		count: state.count,
		ok: state.ok,
		loss: Math.round((lost / state.count) * 100 * 10) / 10,
		lost,
		min: state.min,
		max: state.max,
		avg: state.ok === 0 ? null : state.rttSum / state.ok,
		spikes: state.spikes
	};
}

/** Whether a history row passes the filter; an unknown filter passes everything. */
export function passesFilter(sample: PingSample, filter: string): boolean {
	switch (filter) {
		case 'loss':
			return sample.isLoss;
		case 'spike':
			return sample.isSpike;
		case 'issues':
			return sample.isLoss || sample.isSpike;
		default:
			return true;
	}
}

/** "TCP 443" for a TCP sample, else the mode in capitals ("ICMP"). */
export function modeTag(mode: string, tcpPort: number): string {
	return mode === 'tcp' ? `TCP ${tcpPort}` : mode.toUpperCase();
}
