import { afterEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { createListeners } from '$lib/tasks/session';
import type { ScanStoreHooks } from '$lib/tasks/types';
import { installFakePage, type PageOptions } from '$lib/testing/fakePage';
import { defaultConfig } from '$lib/config';

const idleScan = (): ScanStoreHooks => ({
	isRunning: () => false,
	hosts: () => [],
	hostEvent: () => {},
	portsEvent: () => {},
	progressEvent: () => false,
	doneEvent: () => false,
	finish: () => {},
	isCurrentTask: () => false,
	showProbeError: () => {},
	mapProbeError: (text) => ({ message: text }),
	onProbeHostsFlushed: createListeners<{ newIps: string[] }>().add
});

async function fresh(options: PageOptions) {
	const page = installFakePage(options);
	vi.resetModules();
	return {
		page,
		startup: await import('./startup'),
		appearance: await import('./appearance'),
		config: await import('./config')
	};
}

/** Lets the start-up's chain of answers and frames run out. */
async function settle(): Promise<void> {
	for (let round = 0; round < 5; round += 1) await new Promise((resolve) => setTimeout(resolve, 0));
}

afterEach(() => {
	vi.unstubAllGlobals();
});

describe('the start-up sequence', () => {
	it('applies the saved appearance, caches it, colours the window and then shows it', async () => {
		const { page, startup, config } = await fresh({ dark: true, languages: ['zh-CN'] });
		page.shell.answer('get_config', { ...defaultConfig(), localeMode: 'user', locale: 'en-US', themeMode: 'user', theme: 'light' });
		const stop = startup.startShell(idleScan());
		await settle();
		expect(get(config.appConfig)).toMatchObject({ locale: 'en-US', theme: 'light' });
		expect([page.root.dataset.theme, page.root.lang]).toEqual(['light', 'en-US']);
		expect(JSON.parse(page.storage.get('quorvel-appearance') ?? '')).toEqual({
			localeMode: 'user',
			locale: 'en-US',
			themeMode: 'user',
			theme: 'light'
		});
		const commands = page.shell.calls.map((call) => call.cmd);
		expect(commands).toContain('plugin:app|version');
		const shown = commands.indexOf('plugin:window|show');
		expect(shown).toBeGreaterThan(commands.indexOf('get_config'));
		expect(shown).toBeGreaterThan(commands.indexOf('plugin:window|set_background_color'));
		stop();
	});

	it('keeps the defaults when get_config fails, and still shows the window', async () => {
		const { page, startup, config } = await fresh({ dark: false, languages: ['en-US'] });
		page.shell.fail('get_config', 'config.json: expected value at line 1 column 1');
		const stop = startup.startShell(idleScan());
		await settle();
		expect(get(config.appConfig)).toEqual(defaultConfig());
		expect(page.shell.callsOf('plugin:window|show')).toHaveLength(1);
		stop();
	});

	it('overlays the answer on the defaults key by key', async () => {
		const { page, startup } = await fresh({ languages: ['en-US'] });
		page.shell.answer('get_config', { defaultCidr: '10.1.0.0/16', pingMode: 'TCP', scanConcurrency: 500 });
		expect(await startup.loadStartConfig()).toEqual({ ...defaultConfig(), defaultCidr: '10.1.0.0/16', scanConcurrency: 128 });
	});

	it('follows the system colour scheme only while the theme mode is "system"', async () => {
		const { page, startup, appearance } = await fresh({ dark: true });
		page.shell.answer('get_config', { ...defaultConfig(), themeMode: 'system' });
		const stop = startup.startShell(idleScan());
		await settle();
		const before = page.shell.callsOf('plugin:window|set_background_color').length;
		page.setDark(false);
		expect(page.root.dataset.theme).toBe('light');
		expect(page.shell.callsOf('plugin:window|set_background_color').slice(before).map((call) => call.args)).toEqual([
			{ color: [240, 242, 245, 255] }
		]);
		appearance.setTheme('user', 'dark');
		page.setDark(true);
		page.setDark(false);
		expect(page.root.dataset.theme).toBe('dark');
		stop();
		expect(page.schemeListeners()).toBe(0);
	});

	it('detects the language again on focus while the locale mode is "system", until unmounted', async () => {
		const { page, startup, appearance } = await fresh({ languages: ['zh-CN'] });
		page.shell.answer('get_config', { ...defaultConfig(), localeMode: 'system' });
		const stop = startup.startShell(idleScan());
		await settle();
		expect(get(appearance.locale)).toBe('zh-CN');
		page.setLanguages(['en-US']);
		page.focus();
		expect(get(appearance.locale)).toBe('en-US');
		stop();
		page.setLanguages(['zh-CN']);
		page.focus();
		expect(get(appearance.locale)).toBe('en-US');
	});
});
