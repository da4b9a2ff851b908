import { describe, expect, it } from 'vitest';
import { ensureUsableLanguage, FALLBACK_LANGUAGE } from './language';

describe('ensureUsableLanguage', () => {
	it.each([
		{ language: 'C', replaced: true },
		{ language: '', replaced: true },
		{ language: undefined, replaced: true },
		{ language: 'en-US', replaced: false },
		{ language: 'zh-CN', replaced: false },
		{ language: 'de', replaced: false }
	])('the page language $language is replaced: $replaced', ({ language, replaced }) => {
		const nav: { language?: unknown } = { language };
		expect(ensureUsableLanguage(nav)).toBe(replaced);
		expect(nav.language).toBe(replaced ? FALLBACK_LANGUAGE : language);
		expect(() => new Intl.NumberFormat(nav.language as string)).not.toThrow();
	});

	it('replaces a language the browser only offers through a getter', () => {
		const nav = Object.create({ get language() { return 'C'; } }) as { language: string };
		ensureUsableLanguage(nav);
		expect(nav.language).toBe(FALLBACK_LANGUAGE);
	});
});
