import { describe, expect, it } from 'vitest';
import { lastSeenText } from './devices';

describe('lastSeenText', () => {
	it.each([
		// Seconds, not milliseconds: 1.7e9 s is in November 2023, 1.7e9 ms would be in January 1970.
		{ secs: 1_700_000_000, year: '2023' },
		{ secs: 0, year: '1970' }
	])('$secs s falls in $year', ({ secs, year }) => {
		const text = lastSeenText(secs, 'en-US');
		expect(text).toBe(new Date(secs * 1000).toLocaleString('en-US'));
		// Either side of the epoch by the local zone: 1969 or 1970.
		expect(text.includes(year) || (year === '1970' && text.includes('1969'))).toBe(true);
	});
});
