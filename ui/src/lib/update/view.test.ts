import { describe, expect, it } from 'vitest';
import { dictionaries } from '$lib/i18n';
import type { DownloadedUpdate, UpdateCheckResult } from '$lib/types';
import { compareVersions, dialogView, formatProgressBytes, isIgnoredVersion, progressPercent, progressText, updateErrorLine, type DialogInput } from './view';

describe('version order', () => {
	it.each([
		['1.2.0', '1.2.0', 0],
		['v1.2.0', '1.2.0', 0],
		[' V1.2.0 ', '1.2.0', 0],
		['1.2.0-beta', '1.2.0', 0],
		['1.2', '1.2.0', 0],
		['1.10.0', '1.9.0', 1],
		['0.9.9', '1.0.0', -1],
		['1.2.x', '1.2.0', 0],
		['2', '1.99.99', 1]
	])('%s against %s', (a, b, sign) => {
		expect(Math.sign(compareVersions(a, b))).toBe(sign);
	});

	it.each([
		['1.2.0', '1.2.0', true],
		['v1.1.9', '1.2.0', true],
		['1.2.1', '1.2.0', false],
		['1.2.0-beta', '1.2.0', true],
		['', '1.2.0', false],
		['1.0.0', '', false]
	])('%s counts as ignored under %s: %s', (version, ignored, expected) => {
		expect(isIgnoredVersion(version, ignored)).toBe(expected);
	});
});

describe('download progress', () => {
	it.each([
		[{ downloaded: 0, total: null }, 15],
		[{ downloaded: 10, total: 0 }, 15],
		[{ downloaded: 1, total: 3 }, 33],
		[{ downloaded: 2, total: 3 }, 67],
		[{ downloaded: 5000, total: 1000 }, 100]
	])('%o draws %i%%', (bytes, percent) => {
		expect(progressPercent({ ...bytes, attemptId: 'a', version: '0.4.0' })).toBe(percent);
	});

	it.each([
		[1023, '1023 B'],
		[1024, '1.0 KB'],
		[1048575, '1024.0 KB'],
		[1048576, '1.0 MB'],
		[67108864, '64.0 MB']
	])('%i bytes read %s', (bytes, text) => {
		expect(formatProgressBytes(bytes)).toBe(text);
	});

	it('shows the total only when it is known', () => {
		expect(progressText({ downloaded: 2048, total: 1048576, attemptId: 'a', version: '1' })).toBe('2.0 KB / 1.0 MB');
		expect(progressText({ downloaded: 2048, total: null, attemptId: 'a', version: '1' })).toBe('2.0 KB');
	});
});

const OFFER: UpdateCheckResult = {
	currentVersion: '0.3.0',
	latestVersion: '0.4.0',
	updateAvailable: true,
	releaseNotes: 'feed notes',
	releaseUrl: 'https://example.org/v0.4.0'
};
const NONE: UpdateCheckResult = { ...OFFER, latestVersion: '0.3.0', updateAvailable: false, releaseNotes: '' };
const PACKAGE: DownloadedUpdate = { cacheId: '0.4.0-1', version: '0.4.0', releaseNotes: 'package notes', releaseUrl: '', downloadedAt: 1 };

function input(fields: Partial<DialogInput>): DialogInput {
	return { phase: 'idle', info: null, downloaded: null, error: '', ignoredVersion: '', appVersion: '0.3.0', ...fields };
}

describe('what the update dialog shows', () => {
	it.each([
		['a check under way', { phase: 'checking' }, 'checking', [], false],
		['an offer', { info: OFFER }, 'offered', ['ignore', 'download'], true],
		['an ignored offer', { info: OFFER, ignoredVersion: '0.4.0' }, 'ignored', ['unignore', 'download'], true],
		['a download', { phase: 'downloading', info: OFFER }, 'offered', ['cancelDownload'], true],
		['a ready package', { phase: 'ready', info: OFFER, downloaded: PACKAGE }, 'ready', ['restart'], true],
		['a ready package of an ignored version', { phase: 'ready', info: OFFER, downloaded: PACKAGE, ignoredVersion: '0.4.0' }, 'ready', ['restart'], true],
		['an install', { phase: 'installing', info: OFFER, downloaded: PACKAGE }, 'installing', ['restart'], true],
		['no update', { info: NONE }, 'upToDate', [], false],
		['a failed check', { info: null, error: 'Update check timed out.' }, 'none', [], false]
	] as const)('%s', (_, fields, status, actions, later) => {
		const view = dialogView(input(fields as Partial<DialogInput>));
		expect(view.status.kind).toBe(status);
		expect(view.actions).toEqual(actions);
		expect(view.laterButton).toBe(later);
	});

	it('prefers the package\'s notes, and shows none for an ignored version or while installing', () => {
		expect(dialogView(input({ info: OFFER })).notes).toBe('feed notes');
		expect(dialogView(input({ phase: 'ready', info: OFFER, downloaded: PACKAGE })).notes).toBe('package notes');
		expect(dialogView(input({ info: OFFER, ignoredVersion: '0.5.0' })).notes).toBe('');
		expect(dialogView(input({ phase: 'installing', info: OFFER, downloaded: PACKAGE })).notes).toBe('');
	});
});

describe('updateErrorLine', () => {
	const zh = dictionaries['zh-CN'].update;
	const en = dictionaries['en-US'].update;
	it.each([
		{ text: 'tasks-running', zh: '有任务正在运行，请先停止后再更新。', en: 'Stop running tasks before installing the update.' },
		{ text: 'Updates are not configured: this build has no update key.', zh: '未配置更新：此版本没有更新密钥。' },
		{ text: 'Update check timed out.', zh: '检查更新超时。' },
		// A lead-in is translated, the detail after it kept as it came.
		{ text: 'Failed to check updates: the server answered HTTP 404', zh: '检查更新失败：the server answered HTTP 404' },
		{ text: 'Failed to download update: Timeout was reached', zh: '下载更新失败：Timeout was reached' },
		{ text: 'Failed to install update: Permission denied', zh: '安装更新失败：Permission denied' },
		// Only a whole exact text counts; an unknown text is shown as it came.
		{ text: 'Update check timed out. Again', zh: 'Update check timed out. Again' },
		{ text: 'something new', zh: 'something new' }
	])('$text', ({ text, zh: chinese, en: english }) => {
		expect(updateErrorLine(text, zh)).toBe(chinese);
		// The English dictionary gives the back end's own words back.
		expect(updateErrorLine(text, en)).toBe(english ?? text);
	});
});
