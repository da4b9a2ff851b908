// What became of the last file an export handed to the shell. The page only
// offers a file; the shell picks the folder (and a numbered name when one
// exists) and reports the outcome, so the user learns the file's real name
// and place, or why it was not written.

import { writable, type Readable } from 'svelte/store';
import { listen } from '$lib/bridge';

/** How long a notice stays when the user does not close it. */
export const EXPORT_NOTICE_MS = 10_000;

export type ExportNotice =
	| { kind: 'saved'; fileName: string; folder: string }
	| { kind: 'failed'; fileName: string; message: string };

const notice = writable<ExportNotice | null>(null);
let hideTimer: ReturnType<typeof setTimeout> | null = null;
let watching = false;

/** The notice shown, or null. */
export const exportNotice: Readable<ExportNotice | null> = { subscribe: notice.subscribe };

function text(value: unknown): string {
	return typeof value === 'string' ? value : '';
}

/** Shows `next` in place of any earlier notice, for EXPORT_NOTICE_MS. */
export function showExportNotice(next: ExportNotice): void {
	if (hideTimer !== null) clearTimeout(hideTimer);
	notice.set(next);
	hideTimer = setTimeout(dismissExportNotice, EXPORT_NOTICE_MS);
}

export function dismissExportNotice(): void {
	if (hideTimer !== null) clearTimeout(hideTimer);
	hideTimer = null;
	notice.set(null);
}

/** The shell's two events, read once per page; a failed subscription leaves the exports silent. */
export async function watchExports(): Promise<void> {
	if (watching) return;
	watching = true;
	try {
		await listen<{ fileName?: unknown; folder?: unknown }>('export:saved', ({ payload }) =>
			showExportNotice({ kind: 'saved', fileName: text(payload?.fileName), folder: text(payload?.folder) })
		);
		await listen<{ fileName?: unknown; message?: unknown }>('export:failed', ({ payload }) =>
			showExportNotice({ kind: 'failed', fileName: text(payload?.fileName), message: text(payload?.message) })
		);
	} catch (error) {
		console.error('cannot follow the exports:', error);
	}
}
