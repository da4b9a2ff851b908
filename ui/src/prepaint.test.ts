import { describe, expect, it } from 'vitest';
import template from './app.html?raw';

// The inline script of the page template, run exactly as written against a
// stubbed window: what it sets on the html element is what the first frame
// paints with.
const scripts = [...template.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((match) => match[1] ?? '');

interface Page {
	dark?: boolean;
	language?: string;
	/** The stored text, or a function that throws like a refusing storage. */
	cache?: string | (() => never);
	noMatchMedia?: boolean;
	noStorage?: boolean;
}

function paint(page: Page): { theme: string | undefined; lang: string | undefined } {
	const attributes: Record<string, string> = {};
	const window: Record<string, unknown> = {
		document: { documentElement: { setAttribute: (name: string, value: string) => (attributes[name] = value) } },
		navigator: page.language === undefined ? {} : { language: page.language }
	};
	if (!page.noMatchMedia) {
		window.matchMedia = (query: string) => ({ matches: query === '(prefers-color-scheme: dark)' && page.dark === true });
	}
	if (page.noStorage) {
		Object.defineProperty(window, 'localStorage', {
			get() {
				throw new Error('SecurityError');
			}
		});
	} else {
		window.localStorage = {
			getItem(key: string) {
				if (key !== 'quorvel-appearance') return null;
				if (typeof page.cache === 'function') return page.cache();
				return page.cache ?? null;
			}
		};
	}
	new Function('window', scripts[0] ?? '')(window);
	return { theme: attributes['data-theme'], lang: attributes.lang };
}

const cache = (record: Record<string, unknown>) => JSON.stringify(record);

describe('the pre-paint script', () => {
	it('is the only inline script, placed before the style sheets and the modules', () => {
		expect(scripts).toHaveLength(1);
		expect(template.indexOf('<script>')).toBeLessThan(template.indexOf('%sveltekit.head%'));
		expect(template.indexOf('<script>')).toBeLessThan(template.indexOf('<style>'));
	});

	const cases: Array<{ name: string; page: Page; theme: string; lang: string }> = [
		{ name: 'first start on a dark Chinese system', page: { dark: true, language: 'zh-CN' }, theme: 'dark', lang: 'zh-CN' },
		{ name: 'first start on a light English system', page: { dark: false, language: 'en-GB' }, theme: 'light', lang: 'en-US' },
		{ name: 'any Chinese variant is zh-CN', page: { dark: true, language: 'zh-TW' }, theme: 'dark', lang: 'zh-CN' },
		{ name: 'a language case-insensitively Chinese', page: { dark: true, language: 'ZH' }, theme: 'dark', lang: 'zh-CN' },
		{ name: 'no language at all is English', page: { dark: true }, theme: 'dark', lang: 'en-US' },
		{ name: 'no colour-scheme support is light', page: { noMatchMedia: true, language: 'de' }, theme: 'light', lang: 'en-US' },
		{
			name: 'a user choice of light wins over a dark system',
			page: { dark: true, language: 'zh-CN', cache: cache({ localeMode: 'system', locale: 'zh-CN', themeMode: 'user', theme: 'light' }) },
			theme: 'light',
			lang: 'zh-CN'
		},
		{
			name: 'a cached light under "system" follows the dark system',
			page: { dark: true, language: 'zh-CN', cache: cache({ localeMode: 'system', locale: 'zh-CN', themeMode: 'system', theme: 'light' }) },
			theme: 'dark',
			lang: 'zh-CN'
		},
		{
			name: 'a user choice of English wins over a Chinese system',
			page: { dark: false, language: 'zh-CN', cache: cache({ localeMode: 'user', locale: 'en-US', themeMode: 'system', theme: 'light' }) },
			theme: 'light',
			lang: 'en-US'
		},
		{
			name: 'a cached English under "system" follows the Chinese system',
			page: { dark: false, language: 'zh-CN', cache: cache({ localeMode: 'system', locale: 'en-US', themeMode: 'system', theme: 'dark' }) },
			theme: 'light',
			lang: 'zh-CN'
		},
		{
			name: 'an unknown cached theme and locale fall back to the system',
			page: { dark: true, language: 'en-US', cache: cache({ localeMode: 'user', locale: 'fr-FR', themeMode: 'user', theme: 'blue' }) },
			theme: 'dark',
			lang: 'en-US'
		},
		{ name: 'an unparsable cache counts as absent', page: { dark: true, language: 'zh-CN', cache: '{"themeMode":' }, theme: 'dark', lang: 'zh-CN' },
		{ name: 'a cached null counts as absent', page: { dark: false, language: 'en-US', cache: 'null' }, theme: 'light', lang: 'en-US' },
		{
			name: 'a storage that refuses to read leaves the system values',
			page: {
				dark: true,
				language: 'zh-CN',
				cache: () => {
					throw new Error('SecurityError');
				}
			},
			theme: 'dark',
			lang: 'zh-CN'
		},
		{ name: 'a page without storage leaves the system values', page: { dark: false, language: 'zh-CN', noStorage: true }, theme: 'light', lang: 'zh-CN' }
	];

	it.each(cases)('$name', ({ page, theme, lang }) => {
		expect(paint(page)).toEqual({ theme, lang });
	});

	it('gives both themes their background inline, before the main style sheet arrives', () => {
		const style = template.slice(template.indexOf('<style>'), template.indexOf('</style>'));
		expect(style).toMatch(/html \{[^}]*--c-bg: #121212;[^}]*--c-text: #e8e8e8;/);
		expect(style).toMatch(/html\[data-theme='light'\] \{[^}]*--c-bg: #f0f2f5;[^}]*--c-text: #1a1a1a;/);
		expect(template).toMatch(/<html lang="zh-CN">/);
		expect(template).toContain('<meta name="color-scheme" content="dark light" />');
	});
});
