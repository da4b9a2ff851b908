import { describe, expect, it } from 'vitest';
import { msFigure, rttChartLabel, rttCsv, rttText } from './text';

describe('rttText', () => {
	it.each([
		[12.34, '12.3 ms'],
		[0.15, '0.1 ms'], // one decimal wherever that is not zero (toFixed's own rounding)
		[0.1, '0.1 ms'],
		[0.04, '0.04 ms'], // a loopback reply must not read "0.0 ms"
		[0.039888999999999994, '0.04 ms'],
		[0.0951, '0.1 ms'], // one decimal already tells it from zero
		[0.049, '0.05 ms'],
		[0.0049, '0.005 ms'],
		[0.00001, '0.000 ms'], // below the microsecond nothing is measured
		[0, '0.0 ms'],
		[null, '—'],
		[undefined, '—'],
		[Number.NaN, '—']
	])('%s -> %s', (rtt, text) => {
		expect(rttText(rtt)).toBe(text);
	});

	it('the figures of the detail pane follow the same rule', () => {
		expect([msFigure(0.04), msFigure(25), msFigure(null)]).toEqual(['0.04', '25.0', '—']);
	});
});

describe('rttChartLabel', () => {
	it.each([
		[12.4, undefined, '12'],
		[3.25, undefined, '3.3'],
		[0.04, undefined, '0.04'], // the tooltip tells a small answer from zero
		[0.05, 0.05, '0.05'],
		[0.1, 0.05, '0.10'],
		[0.15, 0.05, '0.15'],
		[12, 2, '12'],
		[12.5, 0.5, '12.5'],
		[2, 0.2, '2.0']
	])('%s with step %s -> %s', (value, step, text) => {
		expect(rttChartLabel(value, step)).toBe(text);
	});

	it('never labels two ticks of a sub-millisecond axis alike', () => {
		for (const step of [0.01, 0.02, 0.025, 0.05, 0.1, 0.25]) {
			const labels = Array.from({ length: 8 }, (_, i) => rttChartLabel(Number((i * step).toFixed(6)), step));
			expect(new Set(labels).size).toBe(labels.length);
		}
	});
});

describe('rttCsv', () => {
	it.each([
		[0.039888999999999994, '0.040'],
		[12.5, '12.500'],
		[1234.56789, '1234.568'],
		[null, null],
		[Number.POSITIVE_INFINITY, null]
	])('%s -> %s', (rtt, cell) => {
		expect(rttCsv(rtt)).toBe(cell);
	});
});
