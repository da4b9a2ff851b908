// Files the window hands to the user: CSV text and the download itself.
//
// A download is offered the way a page offers one anywhere: a temporary
// object URL on an anchor with the download attribute, clicked once. WebKit
// starts the download after the click has returned and reads the blob then,
// so the URL must outlive the click; it is revoked a while later instead.
// The shell saves the file in the user's download folder under the name given
// here.

/** How long an offered file's object URL stays valid after the click. */
export const OBJECT_URL_LIFETIME_MS = 60_000;

/** The name of an exported file: "quorvel-scan-1700000000000.csv". */
export function exportFileName(kind: string, extension: string, nowMs: number = Date.now()): string {
	return `quorvel-${kind}-${nowMs}.${extension}`;
}

/** Offers `blob` as a file named `fileName`. */
export function downloadBlob(fileName: string, blob: Blob): void {
	const url = URL.createObjectURL(blob);
	const anchor = document.createElement('a');
	anchor.href = url;
	anchor.download = fileName;
	anchor.style.display = 'none';
	document.body.appendChild(anchor);
	try {
		anchor.click();
	} finally {
		anchor.remove();
		setTimeout(() => URL.revokeObjectURL(url), OBJECT_URL_LIFETIME_MS);
	}
}

export function downloadText(fileName: string, text: string, mime = 'text/plain'): void {
	downloadBlob(fileName, new Blob([text], { type: mime }));
}

/** `value` pretty-printed with a two-space indent. */
export function downloadJson(fileName: string, value: unknown): void {
	downloadText(fileName, JSON.stringify(value, null, 2), 'application/json');
}

export type CsvCell = string | number | boolean | null | undefined;

// A spreadsheet runs a cell that starts with one of these as a formula, and
// cells here carry names and values from the network. Our own numbers are not
// text and are written as they are, so a negative number stays a number.
const FORMULA_START = /^[=+\-@\t\r]/;
const NEEDS_QUOTES = /[",\n\r]/;

function csvCell(value: CsvCell): string {
	if (value === null || value === undefined) return '';
	let text = String(value);
	if (typeof value === 'string' && FORMULA_START.test(text)) text = `'${text}`;
	if (NEEDS_QUOTES.test(text)) text = `"${text.replaceAll('"', '""')}"`;
	return text;
}

/**
 * CSV text: cells joined by commas, rows by a line feed, no line end after
 * the last row and no byte-order mark.
 */
export function csvText(header: readonly CsvCell[], rows: readonly (readonly CsvCell[])[]): string {
	return [header, ...rows].map((row) => row.map(csvCell).join(',')).join('\n');
}

export function downloadCsv(fileName: string, header: readonly CsvCell[], rows: readonly (readonly CsvCell[])[]): void {
	downloadText(fileName, csvText(header, rows), 'text/csv;charset=utf-8');
}
