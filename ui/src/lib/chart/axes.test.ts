import { describe, expect, it } from 'vitest';
import {
	estimateTextWidth,
	formatRateTick,
	LABEL_GAP_PX,
	MIN_Y_AXIS_PX,
	RATE_TICK_STEPS,
	TICK_PX,
	TIME_TICK_STEPS_SECS,
	timeEndPaddingPx,
	timeLabelWidthPx,
	timeTickSpacePx,
	yAxisSizePx
} from './axes';
import { DATED_SPAN_SECS, formatAxisNumber, formatChartTime, stepDecimals } from './format';

const measure = estimateTextWidth;

describe('stepDecimals', () => {
	it.each([
		[5, 0],
		[1, 0],
		[0.5, 1],
		[0.25, 2],
		[0.05, 2],
		[0.1 + 0.2, 1], // binary noise of a decimal step is not a decimal
		[0.001, 3],
		[1 / 3, 6],
		[0, 0],
		[Number.NaN, 0],
		[undefined, 0]
	])('%s -> %d', (step, decimals) => {
		expect(stepDecimals(step)).toBe(decimals);
	});
});

describe('formatAxisNumber with a tick step', () => {
	it.each([
		[0.25, 0.25, '0.25'],
		[0.005, 0.005, '0.005'], // two decimals would read "0.01" beside "0.01"
		[10.5, 0.5, '10.5'],
		[150, 50, '150'],
		[150.5, 0.5, '150.5'] // from 100 on no decimal, unless the step needs one
	])('%s at step %s -> %s', (value, step, text) => {
		expect(formatAxisNumber(value, '', step)).toBe(text);
	});
});

describe('yAxisSizePx', () => {
	it('is wide enough for the widest label beside the tick', () => {
		// uPlot's fixed 50 px cut "8000000" to "00000".
		const labels = ['0', '2000000', '8000000', null];
		const size = yAxisSizePx(labels, measure);
		expect(size).toBeGreaterThanOrEqual(measure('8000000') + TICK_PX + LABEL_GAP_PX);
		expect(size).toBeGreaterThan(50);
	});

	it.each([[[]], [null], [['1', '2']]])('keeps the least width for short or no labels (%o)', (labels) => {
		expect(yAxisSizePx(labels, measure)).toBe(MIN_Y_AXIS_PX);
	});

	it('follows the measure it is given', () => {
		expect(yAxisSizePx(['12.00 MB/s'], (text) => text.length * 10)).toBe(100 + TICK_PX + LABEL_GAP_PX + 6);
	});
});

describe('the time axis', () => {
	it('has no tick step under one second, so no second is labelled twice', () => {
		expect(Math.min(...TIME_TICK_STEPS_SECS)).toBe(1);
		const start = new Date(2026, 0, 2, 3, 4, 5).getTime() / 1000;
		for (const step of TIME_TICK_STEPS_SECS.filter((value) => value < 60)) {
			const labels = Array.from({ length: 10 }, (_, i) => formatChartTime(start + i * step, 30));
			expect(new Set(labels).size).toBe(labels.length);
		}
	});

	it.each([
		// [plot width px, span s]: a 960 px window, a 2 s interval, a full window
		[620, 60],
		[620, 120],
		[620, 600],
		[1060, 600],
		[300, 30],
		[620, DATED_SPAN_SECS + 3600]
	])('on %d px over %d s, the chosen tick step leaves a gap between labels', (width, span) => {
		// How uPlot picks a step: the smallest whose pitch is at least the axis space.
		const space = timeTickSpacePx(span, measure);
		const step = TIME_TICK_STEPS_SECS.find((candidate) => (candidate * width) / span >= space);
		expect(step).toBeDefined();
		const pitch = (step! * width) / span;
		expect(pitch - timeLabelWidthPx(span, measure)).toBeGreaterThanOrEqual(10);
	});

	it('labels with the date are wider and get more room', () => {
		expect(timeLabelWidthPx(DATED_SPAN_SECS, measure)).toBeGreaterThan(timeLabelWidthPx(600, measure));
		expect(timeTickSpacePx(DATED_SPAN_SECS, measure)).toBeGreaterThan(timeTickSpacePx(600, measure));
	});

	it.each([600, DATED_SPAN_SECS])('keeps room right of the plot for half the last label (span %d s)', (span) => {
		expect(timeEndPaddingPx(span, measure)).toBeGreaterThanOrEqual(timeLabelWidthPx(span, measure) / 2);
		// uPlot's own right padding (25 px) is less than half a label.
		expect(timeLabelWidthPx(span, measure) / 2).toBeGreaterThan(25);
	});
});

describe('formatRateTick', () => {
	it.each([
		[0, 1, '0 B/s'],
		[512, 256, '512 B/s'],
		[1536, 512, '1.5 KB/s'],
		[1152, 128, '1.125 KB/s'],
		[8 * 1024 * 1024, 2 * 1024 * 1024, '8.00 MB/s'],
		[1.25 * 1024 * 1024, 256 * 1024, '1.25 MB/s'],
		[3000, undefined, '2.9 KB/s'] // the tooltip: formatRate
	])('%d at step %s -> %s', (value, step, text) => {
		expect(formatRateTick(value, step)).toBe(text);
	});

	it('always names the unit and never labels two ticks alike', () => {
		for (const step of RATE_TICK_STEPS.slice(0, 30)) {
			for (const from of [0, 900, 1000 * 1024, 5 * 1024 * 1024]) {
				const first = Math.ceil(from / step) * step;
				const labels = Array.from({ length: 8 }, (_, i) => formatRateTick(first + i * step, step));
				expect(new Set(labels).size).toBe(labels.length);
				for (const label of labels) expect(label).toMatch(/ (B|KB|MB)\/s$/);
			}
		}
	});
});
