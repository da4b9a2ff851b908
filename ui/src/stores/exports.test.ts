import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { installFakeShell, type FakeShell } from '$lib/testing/fakeShell';

let shell: FakeShell;
let exports: typeof import('./exports');

beforeEach(async () => {
	vi.resetModules();
	vi.useFakeTimers();
	shell = installFakeShell();
	exports = await import('./exports');
});

afterEach(() => {
	vi.useRealTimers();
	vi.unstubAllGlobals();
});

describe('the export notice', () => {
	it('names the file the shell wrote, numbered name and folder as on disk; a failure replaces it', async () => {
		await exports.watchExports();
		await exports.watchExports();
		expect(shell.listened).toEqual(['export:saved', 'export:failed']);
		shell.emit('export:saved', { fileName: 'quorvel-scan-1 (2).csv', folder: '/home/u/Downloads', path: '/home/u/Downloads/quorvel-scan-1 (2).csv' });
		expect(get(exports.exportNotice)).toEqual({ kind: 'saved', fileName: 'quorvel-scan-1 (2).csv', folder: '/home/u/Downloads' });
		shell.emit('export:failed', { fileName: 'quorvel-ping-2.csv', message: 'No space left on device' });
		expect(get(exports.exportNotice)).toEqual({ kind: 'failed', fileName: 'quorvel-ping-2.csv', message: 'No space left on device' });
		exports.dismissExportNotice();
		expect(get(exports.exportNotice)).toBeNull();
	});

	it('goes by itself, and a newer notice gets its own full time', async () => {
		await exports.watchExports();
		shell.emit('export:saved', { fileName: 'a.csv', folder: '/d' });
		vi.advanceTimersByTime(exports.EXPORT_NOTICE_MS - 1);
		shell.emit('export:saved', { fileName: 'b.csv', folder: '/d' });
		vi.advanceTimersByTime(exports.EXPORT_NOTICE_MS - 1);
		expect(get(exports.exportNotice)).toMatchObject({ fileName: 'b.csv' });
		vi.advanceTimersByTime(1);
		expect(get(exports.exportNotice)).toBeNull();
	});

	it('reads a payload of the wrong shape as empty texts, never as "undefined"', async () => {
		await exports.watchExports();
		shell.emit('export:saved', null);
		expect(get(exports.exportNotice)).toEqual({ kind: 'saved', fileName: '', folder: '' });
		shell.emit('export:failed', { fileName: 7 });
		expect(get(exports.exportNotice)).toEqual({ kind: 'failed', fileName: '', message: '' });
	});
});
