import { describe, expect, it } from 'vitest';
import { rowWindow } from './rows';

describe('rowWindow', () => {
	it.each([
		// count, scrollTop, viewPx, rowPx, overscan -> start, end
		[8, 0, 600, 30, 40, 0, 8], // a short list: every row
		[1024, 0, 600, 30, 40, 0, 61], // top: the view (21 rows) and the margin below
		[1024, 3000, 600, 30, 40, 60, 161], // middle: a margin either side of rows 100-120
		[1024, 30_690, 600, 30, 40, 983, 1024], // bottom: never past the end
		[1024, 99_999, 600, 30, 40, 1024, 1024], // scrolled past the end (the list shrank)
		[1024, -50, 600, 30, 0, 0, 21], // overscrolled at the top
		[1024, 0, 0, 30, 0, 0, 1], // a view not yet laid out still draws a row
		[1024, 300, 600, 0, 0, 9, 29], // no measured height: the fallback row height
		[0, 0, 600, 30, 40, 0, 0]
	])('%i rows at %i in %i px of %i px rows (overscan %i) -> %i..%i', (count, top, view, row, overscan, start, end) => {
		expect(rowWindow(count, top, view, row, overscan)).toEqual({ start, end });
	});
});
