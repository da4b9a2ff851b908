import { describe, expect, it } from 'vitest';
import { guardLanguage } from './language';

describe('guardLanguage', () => {
	it.each([
		['C', true, 'en-US'], // the C locale as WebKit reports it
		['', true, 'en-US'],
		[undefined, true, 'en-US'],
		['en-US', false, 'en-US'],
		['zh-CN', false, 'zh-CN'],
		['de', false, 'de']
	])('%s: replaced %s, reads %s', (language, replaced, reads) => {
		const nav: { language?: string } = { language };
		expect(guardLanguage(nav)).toBe(replaced);
		expect(nav.language).toBe(reads);
		expect(() => new Intl.NumberFormat(nav.language)).not.toThrow();
	});

	it('leaves a page without navigator alone', () => {
		expect(guardLanguage(undefined)).toBe(false);
	});
});
