import { describe, expect, it } from 'vitest';
import type { PingUpdate } from '$lib/types';
import {
	alertSettingsOf,
	checkAlert,
	createTargetState,
	isPingSpike,
	modeTag,
	passesFilter,
	recordSample,
	summaryOf,
	type AlertSettings,
	type PingSample,
	type PingTargetState
} from './stats';

const LABELS = { loss: 'Loss', spikes: 'Spikes' };
const SETTINGS: AlertSettings = { lossPercent: 5, spikeWindow: 3, sound: true, notify: true };

function update(rttMs: number | null, seq = 1): PingUpdate {
	return {
		target: '10.0.0.1',
		seq,
		rttMs,
		status: rttMs === null ? 'timeout' : 'ok',
		lossPercent: 0,
		mode: 'icmp',
		modeFallback: false,
		tcpPort: 443,
		taskId: 'ping-1'
	};
}

/** A state fed with `rtts` (null = lost), answering the history rows. */
function fed(rtts: Array<number | null>, state: PingTargetState = createTargetState(600)): { state: PingTargetState; rows: PingSample[] } {
	const rows = rtts.map((rtt, i) => recordSample(state, update(rtt, i + 1), 1000 + i));
	return { state, rows };
}

const spikeFlags = (rtts: Array<number | null>) => fed(rtts).rows.map((row) => row.isSpike);

describe('spikes', () => {
	it.each([
		['the first five answers are never spikes', [20, 20, 20, 20, 500], [false, false, false, false, false]],
		['41 ms over a mean of 20 is a spike (above 40)', [20, 20, 20, 20, 20, 41], [false, false, false, false, false, true]],
		['a climb in small steps is not', [20, 20, 20, 20, 20, 30, 40], [false, false, false, false, false, false, false]],
		// 34 after 22: not above 40, and a rise of 12 is not above max(16, 10) = 16
		['34 ms right after 22 is not', [18, 20, 20, 20, 22, 34], [false, false, false, false, false, false]],
		// a rise of 17 over the previous sample is above 16 though the value is not above 40
		['a steep rise is one even below the bound', [20, 20, 20, 20, 20, 20, 3, 21], [false, false, false, false, false, false, false, true]],
		['the sample after a loss never is', [20, 20, 20, 20, 20, null, 90, 90], [false, false, false, false, false, false, false, true]],
		['a low mean uses the 15 ms margin', [2, 2, 2, 2, 2, 17, 18], [false, false, false, false, false, true, false]],
		['losses do not count towards the five', [20, null, 20, null, 20, 20, 60], [false, false, false, false, false, false, false]]
	])('%s', (_name, rtts, flags) => {
		expect(spikeFlags(rtts)).toEqual(flags);
	});

	it('is judged before the sample enters the mean', () => {
		// Mean 12, so the bound is 27; with 27.5 in the mean it would be 29.6. The rise of 7.5 decides nothing.
		const { state } = fed([10, 10, 10, 10, 20]);
		expect(isPingSpike(27.5, state)).toBe(true);
		expect(state.ok).toBe(5);
	});
});

describe('recordSample', () => {
	it('keeps the session totals, min, max and the spike run flags', () => {
		const { state } = fed([20, 20, 20, 20, 20, 50, null, 10]);
		expect(summaryOf(state)).toEqual({ count: 8, ok: 7, loss: 12.5, lost: 1, min: 10, max: 50, avg: 160 / 7, spikes: 1 });
		expect(state.recentSpikes).toEqual([false, false, false, false, false, true, false, false]);
		expect(state.prevRtt).toBe(10);
	});

	it('puts a lost sample in the chart as a gap and the history as a loss', () => {
		const { state, rows } = fed([12, null]);
		expect(state.chart.toArray()).toEqual([
			{ t: 1000, v: 12 },
			{ t: 1001, v: null }
		]);
		expect(rows[1]).toMatchObject({ t: 1001, seq: 2, rttMs: null, status: 'timeout', isLoss: true, isSpike: false });
	});

	it('forgets losses older than the last 128 samples', () => {
		const { state } = fed([null, null, ...Array<number>(127).fill(10)]);
		expect([state.lossWindow.length, state.windowLost]).toEqual([128, 1]);
		recordSample(state, update(10), 2000);
		expect(state.windowLost).toBe(0);
		recordSample(state, update(null), 2001);
		expect(state.windowLost).toBe(1);
	});

	it('keeps only the last 32 spike flags', () => {
		const { state } = fed(Array<number>(40).fill(10));
		expect(state.recentSpikes).toHaveLength(32);
	});
});

describe('checkAlert', () => {
	const T0 = 1_750_000_000_000;

	it('nine losses of nine raise nothing; the tenth raises the loss alert', () => {
		const { state } = fed(Array(9).fill(null));
		expect(checkAlert(state, 'gw', SETTINGS, T0, LABELS)).toBeNull();
		recordSample(state, update(null), 2000);
		expect(checkAlert(state, 'gw', SETTINGS, T0, LABELS)).toBe('gw: Loss 100.0%');
		expect(state.lastAlertAt).toBe(T0);
	});

	it.each([
		['no loss never meets a threshold of 0 %', 0, 20, 0, null],
		['one lost sample meets a threshold of 0 %', 0, 19, 1, 'gw: Loss 5.0%'],
		['loss under the threshold raises nothing', 10, 19, 1, null],
		['loss at the threshold raises the alert', 5, 19, 1, 'gw: Loss 5.0%']
	])('%s', (_name, lossPercent, answered, lost, text) => {
		const { state } = fed([...Array<number>(answered).fill(10), ...Array<null>(lost).fill(null)]);
		expect(checkAlert(state, 'gw', { ...SETTINGS, lossPercent }, T0, LABELS)).toBe(text);
	});

	it('waits 60 s after an alert, in milliseconds', () => {
		const { state } = fed(Array(10).fill(null));
		expect(checkAlert(state, 'gw', SETTINGS, T0, LABELS)).not.toBeNull();
		expect(checkAlert(state, 'gw', SETTINGS, T0 + 59_999, LABELS)).toBeNull();
		expect(checkAlert(state, 'gw', SETTINGS, T0 + 60_000, LABELS)).not.toBeNull();
	});

	it.each([
		['three spikes in a row alert', [20, 20, 20, 20, 20, 60, 120, 240], 3, 'gw: Spikes ×3'],
		['a loss between them breaks the run', [20, 20, 20, 20, 20, 60, null, 120, 240], 3, null],
		['two in a row are not enough for three', [20, 20, 20, 20, 20, 20, 60, 120], 3, null],
		['a window of 0 counts as 1', [20, 20, 20, 20, 20, 60], 0, 'gw: Spikes ×1']
	])('%s', (_name, rtts, spikeWindow, text) => {
		const { state } = fed(rtts);
		expect(checkAlert(state, 'gw', { ...SETTINGS, spikeWindow }, T0, LABELS)).toBe(text);
	});

	it('names both reasons, loss first', () => {
		const { state } = fed([20, 20, 20, 20, 20, null, 20, 20, 20, 60, 120]);
		expect(checkAlert(state, 'gw', { ...SETTINGS, spikeWindow: 2 }, T0, LABELS)).toBe('gw: Loss 9.1%, Spikes ×2');
	});
});

describe('alertSettingsOf', () => {
	it.each([
		[null, null],
		[{ pingAlertEnabled: false }, null],
		[{}, null],
		[{ pingAlertEnabled: true }, { lossPercent: 5, spikeWindow: 3, sound: true, notify: true }],
		[
			{ pingAlertEnabled: true, pingAlertLossPercent: 0, pingAlertSpikeWindow: 5, pingAlertSound: false, pingAlertNotify: false },
			{ lossPercent: 0, spikeWindow: 5, sound: false, notify: false }
		]
	])('%o -> %o', (config, settings) => {
		expect(alertSettingsOf(config)).toEqual(settings);
	});
});

describe('summaryOf', () => {
	it('is all zero and null for a target without samples', () => {
		expect(summaryOf(undefined)).toEqual({ count: 0, ok: 0, loss: 0, lost: 0, min: null, max: null, avg: null, spikes: 0 });
	});

	it.each([
		[[10, null, 10], 33.3],
		[[null, null, 10], 66.7],
		[[null, null], 100]
	])('loss of %o is %d %%', (rtts, loss) => {
		const summary = summaryOf(fed(rtts).state);
		expect(summary.loss).toBe(loss);
		expect(summary.avg).toBe(rtts.every((rtt) => rtt === null) ? null : 10);
	});
});

describe('passesFilter and modeTag', () => {
	const row = (isLoss: boolean, isSpike: boolean) => ({ isLoss, isSpike }) as PingSample;
	it.each([
		['all', [true, true, true]],
		['loss', [true, false, false]],
		['spike', [false, true, false]],
		['issues', [true, true, false]],
		['other', [true, true, true]]
	])('%s', (filter, passes) => {
		expect([row(true, false), row(false, true), row(false, false)].map((r) => passesFilter(r, filter))).toEqual(passes);
	});

	it.each([
		['tcp', 8443, 'TCP 8443'],
		['icmp', 443, 'ICMP']
	])('%s %d -> %s', (mode, port, tag) => {
		expect(modeTag(mode, port)).toBe(tag);
	});
});
