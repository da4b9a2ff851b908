import { describe, expect, it } from 'vitest';
import { formatBytes, formatRate } from './format';

describe('formatRate', () => {
	it.each([
		[0, '0 B/s'],
		[1023, '1023 B/s'],
		[1024, '1.0 KB/s'],
		[1536, '1.5 KB/s'],
		[1048575, '1024.0 KB/s'], // still below one MB/s
		[1048576, '1.00 MB/s'],
		[2.25 * 1048576, '2.25 MB/s'],
		[5 * 1073741824, '5120.00 MB/s'] // no GB/s step
	])('%d -> %s', (value, text) => {
		expect(formatRate(value)).toBe(text);
	});
});

describe('formatBytes', () => {
	it.each([
		[0, '0.0 KB'],
		[512, '0.5 KB'],
		[1048575, '1024.0 KB'],
		[1048576, '1.0 MB'],
		[1073741823, '1024.0 MB'],
		[1073741824, '1.00 GB'],
		[1.5 * 1073741824, '1.50 GB']
	])('%d -> %s', (value, text) => {
		expect(formatBytes(value)).toBe(text);
	});
});
