// The chart library formats numbers in the page's language, which it reads
// once while it loads. A program started under the C locale hands the web
// view the language "C", which Intl refuses with a RangeError, and the
// library then fails to load at all, taking every view with a chart down
// with it. Imported before the library, this gives such a page a language
// Intl accepts.

/** The language a page gets when its own cannot format numbers. */
export const FALLBACK_LANGUAGE = 'en-US';

function formatsNumbers(tag: unknown): boolean {
	if (typeof tag !== 'string' || tag === '') return false;
	try {
		new Intl.NumberFormat(tag);
		return true;
	} catch {
		return false;
	}
}

/** Replaces `nav.language` with FALLBACK_LANGUAGE when Intl refuses it; answers whether it did. */
export function ensureUsableLanguage(nav: { language?: unknown } | undefined): boolean {
	if (nav === undefined || formatsNumbers(nav.language)) return false;
	Object.defineProperty(nav, 'language', { value: FALLBACK_LANGUAGE, configurable: true });
	return true;
}

ensureUsableLanguage(typeof navigator === 'undefined' ? undefined : navigator);
