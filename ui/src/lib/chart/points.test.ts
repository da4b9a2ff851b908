import { describe, expect, it } from 'vitest';
import { chartPointsFor } from './points';

describe('chartPointsFor', () => {
	it.each([
		[10, 1, 600], // the default window
		[30, 1, 900], // 1800 points would be too many
		[15, 1, 900],
		[14, 1, 840],
		[10, 7, 86], // 600 / 7 = 85.7, rounded up so the window is covered
		[1, 3600, 1], // an interval longer than the window still keeps one point
		[0, 1, 60], // windows under a minute count as one minute
		[-5, 0, 60], // and intervals under a second as one second
		[Number.NaN, 2, 30], // a value being typed is no window at all: the least one
		[180, Number.NaN, 900]
	])('%d min at %d s -> %d points', (minutes, interval, points) => {
		expect(chartPointsFor(minutes, interval)).toBe(points);
	});
});
