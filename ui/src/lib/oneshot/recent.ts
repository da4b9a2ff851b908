// The recent-answers lists of the one-shot tools.

/** Most entries a list keeps. */
export const RECENT_MAX = 20;

/**
 * `item` first, then the old entries that are not the same question
 * (`same`), cut to `max`.
 */
export function pushRecent<T>(list: readonly T[], item: T, same: (a: T, b: T) => boolean, max = RECENT_MAX): T[] {
	return [item, ...list.filter((old) => !same(old, item))].slice(0, max);
}
