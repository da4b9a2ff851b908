// uPlot builds a number formatter for navigator.language as it loads, and
// Intl throws on a tag it cannot read. Under the C locale WebKit reports the
// language "C", so loading the chart library would throw and take every
// view that draws a chart down with it. This module, imported ahead of
// uPlot, shows a language that is no valid tag as "en-US", the language the
// page's own detection falls back to for anything not Chinese.

/** The tag used in place of one that Intl rejects. */
export const FALLBACK_LANGUAGE = 'en-US';

function readable(tag: unknown): boolean {
	if (typeof tag !== 'string') return false;
	try {
		return Intl.getCanonicalLocales(tag).length > 0;
	} catch {
		return false;
	}
}

/** Overrides `nav.language` with FALLBACK_LANGUAGE when Intl cannot read it; answers whether it did. */
export function guardLanguage(nav: { language?: unknown } | undefined): boolean {
	if (nav === undefined || readable(nav.language)) return false;
	try {
		Object.defineProperty(nav, 'language', { configurable: true, get: () => FALLBACK_LANGUAGE });
		return true;
	} catch {
		return false;
	}
}

guardLanguage(typeof navigator === 'undefined' ? undefined : navigator);
