import { describe, expect, it } from 'vitest';
import { formatAxisNumber, formatChartTime, formatDateTime } from './format';

// Local times built from their parts, so the rows hold in any time zone.
const at = (y: number, mo: number, d: number, h: number, mi: number, s: number, ms = 0) =>
	new Date(y, mo - 1, d, h, mi, s, ms).getTime() / 1000;

describe('formatChartTime', () => {
	it.each([
		[at(2026, 3, 4, 5, 6, 7), 600, '05:06:07'],
		[at(2026, 3, 4, 23, 59, 59, 900), 0, '23:59:59'], // fractions are cut, not rounded into the next second
		[at(2026, 3, 4, 5, 6, 7), 71_999, '05:06:07'], // just under 20 h: no date
		[at(2026, 3, 4, 5, 6, 7), 72_000, '03-04 05:06:07'], // 20 h and more carry month and day
		[at(2026, 12, 31, 0, 0, 0), 100_000, '12-31 00:00:00'],
		[Number.NaN, 600, '—'],
		[Number.POSITIVE_INFINITY, 600, '—'],
		[1e20, 600, '—'] // beyond the dates a clock can show
	])('%d over a span of %d s -> %s', (seconds, span, text) => {
		expect(formatChartTime(seconds, span)).toBe(text);
	});
});

describe('formatDateTime', () => {
	it.each([
		[at(2026, 1, 2, 3, 4, 5), '2026-01-02 03:04:05'],
		[at(2026, 11, 30, 14, 15, 16, 999), '2026-11-30 14:15:16'],
		[Number.NaN, '—'],
		[1e20, '—']
	])('%d -> %s', (seconds, text) => {
		expect(formatDateTime(seconds)).toBe(text);
	});
});

describe('formatAxisNumber', () => {
	it.each([
		[0, '', '0.00'],
		[9.996, '', '10.00'], // decimals follow the value, not the rounded text
		[10, 'ms', '10.0ms'],
		[99.94, '', '99.9'],
		[100, '', '100'],
		[1234.5, ' B', '1235 B'],
		[-12.34, '', '-12.3'], // by size, whatever the sign
		[-150, '', '-150'],
		[Number.NaN, 'ms', ''],
		[Number.POSITIVE_INFINITY, '', ''],
		[null, 'ms', '']
	])('%s with unit "%s" -> "%s"', (value, unit, text) => {
		expect(formatAxisNumber(value, unit)).toBe(text);
	});

	it('appends no unit when none is given', () => {
		expect(formatAxisNumber(5)).toBe('5.00');
	});
});
