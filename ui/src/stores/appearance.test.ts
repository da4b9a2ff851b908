import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { installFakePage, type PageOptions } from '$lib/testing/fakePage';
import { defaultConfig } from '$lib/config';

const CACHE_KEY = 'quorvel-appearance';
const DARK = [18, 18, 18, 255];
const LIGHT = [240, 242, 245, 255];

async function fresh(options: PageOptions) {
	const page = installFakePage(options);
	vi.resetModules();
	return {
		page,
		appearance: await import('./appearance'),
		preferences: await import('./preferences'),
		config: await import('./config')
	};
}

function backgrounds(page: ReturnType<typeof installFakePage>) {
	return page.shell.callsOf('plugin:window|set_background_color').map((call) => (call.args as { color: number[] }).color);
}

const settle = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
	vi.useRealTimers();
});

afterEach(() => {
	vi.unstubAllGlobals();
});

describe('bootAppearanceFromCache', () => {
	const record = (fields: Record<string, string>) => JSON.stringify({ localeMode: 'system', locale: 'zh-CN', themeMode: 'system', theme: 'dark', ...fields });
	// Each row: the system, the cache, and the stores, page and window after boot.
	const cases = [
		{
			name: 'first start on a dark Chinese system',
			page: { dark: true, languages: ['zh-CN'] },
			stores: ['system', 'zh-CN', 'system', 'dark'],
			html: ['dark', 'zh-CN'],
			background: DARK
		},
		{
			name: 'first start on a light English system',
			page: { dark: false, languages: ['en-GB', 'zh-CN'] },
			stores: ['system', 'en-US', 'system', 'light'],
			html: ['light', 'en-US'],
			background: LIGHT
		},
		{
			name: 'a user light theme on a dark system',
			page: { dark: true, storage: { [CACHE_KEY]: record({ themeMode: 'user', theme: 'light' }) } },
			stores: ['system', 'zh-CN', 'user', 'light'],
			html: ['light', 'zh-CN'],
			background: LIGHT
		},
		{
			name: 'a cached light under "system" on a dark system',
			page: { dark: true, storage: { [CACHE_KEY]: record({ theme: 'light' }) } },
			stores: ['system', 'zh-CN', 'system', 'dark'],
			html: ['dark', 'zh-CN'],
			background: DARK
		},
		{
			name: 'a user English on a Chinese system',
			page: { languages: ['zh-CN'], storage: { [CACHE_KEY]: record({ localeMode: 'user', locale: 'en-US' }) } },
			stores: ['user', 'en-US', 'system', 'dark'],
			html: ['dark', 'en-US'],
			background: DARK
		},
		{
			name: 'a cached locale without a dictionary shows the system language',
			page: { languages: ['en-US'], storage: { [CACHE_KEY]: record({ localeMode: 'user', locale: 'fr-FR' }) } },
			stores: ['user', 'en-US', 'system', 'dark'],
			html: ['dark', 'en-US'],
			background: DARK
		},
		{
			name: 'an unparsable cache counts as absent',
			page: { dark: false, languages: ['zh-CN'], storage: { [CACHE_KEY]: '{' } },
			stores: ['system', 'zh-CN', 'system', 'light'],
			html: ['light', 'zh-CN'],
			background: LIGHT
		},
		{
			name: 'a refusing storage starts from the system',
			page: { dark: false, languages: ['en-US'], storageRefuses: true },
			stores: ['system', 'en-US', 'system', 'light'],
			html: ['light', 'en-US'],
			background: LIGHT
		}
	];

	it.each(cases)('$name', async ({ page: options, stores, html, background }) => {
		const { page, appearance } = await fresh(options);
		appearance.bootAppearanceFromCache();
		await settle();
		const { localeMode, locale, themeMode, theme } = appearance;
		expect([get(localeMode), get(locale), get(themeMode), get(theme)]).toEqual(stores);
		expect([page.root.dataset.theme, page.root.lang]).toEqual(html);
		expect(backgrounds(page)).toEqual([background]);
	});
});

describe('setTheme and setLocale', () => {
	it('rewrite the whole cache from the stores, after the change is on the page', async () => {
		const { page, appearance } = await fresh({ dark: true, languages: ['zh-CN'] });
		appearance.setTheme('user', 'light');
		expect(page.root.dataset.theme).toBe('light');
		expect(page.storage.has(CACHE_KEY)).toBe(false);
		await settle();
		expect(page.storage.get(CACHE_KEY)).toBe('{"localeMode":"system","locale":"zh-CN","themeMode":"user","theme":"light"}');
		expect(backgrounds(page)).toEqual([LIGHT]);
		appearance.setLocale('user', 'en-US');
		await settle();
		expect(page.root.lang).toBe('en-US');
		expect(JSON.parse(page.storage.get(CACHE_KEY) ?? '')).toEqual({ localeMode: 'user', locale: 'en-US', themeMode: 'user', theme: 'light' });
	});

	it('"system" takes the system values, and the dictionary follows the locale', async () => {
		const { appearance } = await fresh({ dark: false, languages: ['en-US'] });
		appearance.setLocale('user', 'zh-CN');
		expect(get(appearance.t).nav.home).toBe('概览');
		appearance.setLocale('system', 'zh-CN');
		expect(get(appearance.locale)).toBe('en-US');
		expect(get(appearance.t).nav.home).toBe('Overview');
		appearance.setTheme('system', 'dark');
		expect(get(appearance.effectiveTheme)).toBe('light');
	});

	it('do not fail when storage refuses', async () => {
		const { page, appearance } = await fresh({ storageRefuses: true });
		appearance.setTheme('user', 'dark');
		appearance.setLocale('user', 'en-US');
		await settle();
		expect([page.root.dataset.theme, page.root.lang]).toEqual(['dark', 'en-US']);
	});
});

describe('the title bar choices', () => {
	it('choosing English writes the cache at once and saves the configuration', async () => {
		const { page, preferences, config } = await fresh({ languages: ['zh-CN'] });
		config.appConfig.set({ ...defaultConfig(), locale: 'zh-CN' });
		await preferences.chooseLocale('en-US');
		await settle();
		expect(JSON.parse(page.storage.get(CACHE_KEY) ?? '')).toMatchObject({ localeMode: 'user', locale: 'en-US' });
		const saved = page.shell.callsOf('save_config').map((call) => (call.args as { config: Record<string, unknown> }).config);
		expect(saved).toHaveLength(1);
		expect(saved[0]).toMatchObject({ localeMode: 'user', locale: 'en-US', themeMode: 'system' });
		expect(get(config.appConfig)).toMatchObject({ localeMode: 'user', locale: 'en-US' });
	});

	it('choosing "system" stores the system theme with the mode, and saves nothing without a configuration', async () => {
		const { page, preferences, appearance } = await fresh({ dark: false });
		await preferences.chooseTheme('system');
		await settle();
		expect([get(appearance.themeMode), get(appearance.theme), page.root.dataset.theme]).toEqual(['system', 'light', 'light']);
		expect(page.shell.callsOf('save_config')).toEqual([]);
	});

	it('a failed save is not an error', async () => {
		const { page, preferences, config } = await fresh({});
		config.appConfig.set(defaultConfig());
		page.shell.fail('save_config', 'cannot write config.json');
		await expect(preferences.chooseTheme('dark')).resolves.toBeUndefined();
		expect(get(config.appConfig)?.theme).toBe('dark');
	});
});
