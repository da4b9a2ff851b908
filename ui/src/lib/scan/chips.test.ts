import { describe, expect, it } from 'vitest';
import { chipLabel, CHIP_MAX_CHARS } from './chips';

const sixtyAddresses = Array.from({ length: 60 }, (_, i) => `10.99.0.${i + 1}`).join(',');

describe('chipLabel', () => {
	it.each([
		['10.0.0.0/24', '10.0.0.0/24'],
		['10.0.0.1-10.0.0.254, 10.0.1.1', '10.0.0.1-10.0.0.254, 10.0.1…'], // 29 characters: cut
		['x'.repeat(CHIP_MAX_CHARS), 'x'.repeat(CHIP_MAX_CHARS)], // exactly the limit: whole
		['10.0.0.1,                    10.0.0.2', '10.0.0.1,…'], // no blank before the ellipsis
		['fe80::1%eth0,' + '😀'.repeat(30), 'fe80::1%eth0,' + '😀'.repeat(14) + '…'] // never half a character
	])('%s', (range, label) => {
		expect(chipLabel(range)).toBe(label);
		expect(Array.from(chipLabel(range)).length).toBeLessThanOrEqual(CHIP_MAX_CHARS);
	});

	it('shortens a sixty-address list to one short line', () => {
		expect(chipLabel(sixtyAddresses)).toBe('10.99.0.1,10.99.0.2,10.99.0…');
	});
});

