// Test help: a store's record as its view shows it, every message the
// window words itself said in one language.

import { messageText, type Dictionary, type Message } from '$lib/i18n';

/** The fields of `T` that may hold a message, as the view shows them. */
export type Worded<T> = { [K in keyof T]: T[K] extends Message ? string : T[K] };

/** `record` with each top-level message said in the language of `texts`. */
export function worded<T extends object>(record: T, texts: Dictionary): Worded<T> {
	const out: Record<string, unknown> = {};
	for (const [key, value] of Object.entries(record)) {
		out[key] = typeof value === 'function' ? messageText(value as Message, texts) : value;
	}
	return out as Worded<T>;
}
