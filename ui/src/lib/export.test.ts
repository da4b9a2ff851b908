import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { csvText, downloadCsv, downloadJson, exportFileName, OBJECT_URL_LIFETIME_MS, type CsvCell } from './export';

describe('csvText', () => {
	// Each row: one cell and how it must be written.
	const cells: Array<[CsvCell, string]> = [
		['plain', 'plain'],
		[null, ''],
		[undefined, ''],
		['', ''],
		[42, '42'],
		[-5, '-5'], // our own numbers are not text from the network
		[true, 'true'],
		['a,b', '"a,b"'],
		['say "hi"', '"say ""hi"""'],
		['two\nlines', '"two\nlines"'],
		['cr\rhere', '"cr\rhere"'],
		['=HYPERLINK("x")', `"'=HYPERLINK(""x"")"`], // prefixed, then quoted for its quotes
		['+1', "'+1"],
		['-1', "'-1"],
		['@SUM(A1)', "'@SUM(A1)"],
		['\tcmd', "'\tcmd"],
		['\rcmd', `"'\rcmd"`],
		['a=b', 'a=b'], // only the first character counts
		["'quoted", "'quoted"]
	];

	it.each(cells)('%j -> %s', (cell, written) => {
		expect(csvText(['h'], [[cell]])).toBe(`h\n${written}`);
	});

	it('joins cells with commas and rows with one line feed, none at the end', () => {
		expect(csvText(['a', 'b'], [['1', '2'], ['3', null]])).toBe('a,b\n1,2\n3,');
		expect(csvText(['a', 'b'], [])).toBe('a,b');
	});
});

describe('exportFileName', () => {
	it('names the kind and the milliseconds', () => {
		expect(exportFileName('scan', 'csv', 1_700_000_000_123)).toBe('quorvel-scan-1700000000123.csv');
	});
});

// A recording stand-in for the page's anchor and object URLs.
interface Offered {
	fileName: string;
	href: string;
	clicks: number;
	inPage: boolean;
}
let offered: Offered[];
let blobs: Map<string, Blob>;
let revoked: string[];

beforeEach(() => {
	vi.useFakeTimers();
	offered = [];
	blobs = new Map();
	revoked = [];
	const body = {
		appendChild(anchor: { entry: Offered }) {
			anchor.entry.inPage = true;
		}
	};
	vi.stubGlobal('document', {
		body,
		createElement(tag: string) {
			expect(tag).toBe('a');
			const entry: Offered = { fileName: '', href: '', clicks: 0, inPage: false };
			offered.push(entry);
			return {
				entry,
				style: {},
				set href(value: string) {
					entry.href = value;
				},
				set download(value: string) {
					entry.fileName = value;
				},
				click() {
					// a click on an anchor outside the document starts nothing in WebKit
					expect(entry.inPage).toBe(true);
					entry.clicks++;
				},
				remove() {
					entry.inPage = false;
				}
			};
		}
	});
	vi.spyOn(URL, 'createObjectURL').mockImplementation((blob) => {
		const url = `blob:test/${blobs.size}`;
		blobs.set(url, blob as Blob);
		return url;
	});
	vi.spyOn(URL, 'revokeObjectURL').mockImplementation((url) => {
		revoked.push(url);
	});
});

afterEach(() => {
	vi.useRealTimers();
	vi.unstubAllGlobals();
	vi.restoreAllMocks();
});

describe('downloads', () => {
	it('clicks once and keeps the object URL alive after the click', async () => {
		downloadCsv('quorvel-scan-1.csv', ['ip'], [['10.0.0.1']]);
		expect(offered).toEqual([{ fileName: 'quorvel-scan-1.csv', href: 'blob:test/0', clicks: 1, inPage: false }]);
		const blob = blobs.get('blob:test/0');
		expect(blob?.type).toBe('text/csv;charset=utf-8');
		expect(await blob?.text()).toBe('ip\n10.0.0.1');

		// WebKit fetches the blob after the click has returned.
		await vi.advanceTimersByTimeAsync(OBJECT_URL_LIFETIME_MS - 1);
		expect(revoked).toEqual([]);
		await vi.advanceTimersByTimeAsync(1);
		expect(revoked).toEqual(['blob:test/0']);
	});

	it('writes JSON with a two-space indent', async () => {
		downloadJson('x.json', [{ ip: '10.0.0.1', mac: null }]);
		const blob = blobs.get('blob:test/0');
		expect(blob?.type).toBe('application/json');
		expect(await blob?.text()).toBe('[\n  {\n    "ip": "10.0.0.1",\n    "mac": null\n  }\n]');
	});
});
