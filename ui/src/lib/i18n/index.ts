// The two dictionaries and the lookup helpers.
//
// The texts are split by owner (the scan views' namespaces live apart) and
// merged here; both languages have the same paths and there is no fallback
// from one to the other, so a missing Chinese text is a type error, not an
// English word in a Chinese window.

import { enUS } from './en-US';
import { scanTexts } from './scan-texts';
import type { TextsOf } from './texts';
import { zhCN } from './zh-CN';

export type Locale = 'zh-CN' | 'en-US';

export const LOCALES: readonly Locale[] = ['zh-CN', 'en-US'];

const english = { ...enUS, ...scanTexts['en-US'] };

/** The shape of a dictionary: namespaces of texts (one namespace has a sub-namespace). */
export type Dictionary = TextsOf<typeof english>;

const chinese: Dictionary = { ...zhCN, ...(scanTexts['zh-CN'] satisfies TextsOf<(typeof scanTexts)['en-US']>) };

export const dictionaries: Readonly<Record<Locale, Dictionary>> = {
	'en-US': english,
	'zh-CN': chinese
};

export function isLocale(value: unknown): value is Locale {
	return value === 'zh-CN' || value === 'en-US';
}

/**
 * Replaces the first occurrence of each `{name}` with its value, as the views
 * that show "Too many ports (max {max})" and the like need.
 */
export function fill(text: string, values: Readonly<Record<string, string | number>>): string {
	let out = text;
	for (const [name, value] of Object.entries(values)) out = out.replace(`{${name}}`, () => String(value));
	return out;
}

/**
 * A line the window words itself, kept as the way to word it rather than as
 * the words: a store holds it, a view says it in the language shown, so a
 * switch of language rewords it. A back end's text is a plain string and is
 * shown as it came.
 */
export type Message = string | ((texts: Dictionary) => string);

/** `message` in the language of `texts`. */
export function messageText(message: Message, texts: Dictionary): string {
	return typeof message === 'string' ? message : message(texts);
}
