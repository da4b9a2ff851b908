// The rule for adding a target to the monitor's list.

export const MAX_PING_TARGETS_UI = 128;

export type AddResult = 'added' | 'duplicate' | 'full';

/** What adding `target` to `targets` does; the list itself is not changed. */
export function addRule(targets: readonly string[], target: string): AddResult {
	if (targets.includes(target)) return 'duplicate';
	if (targets.length >= MAX_PING_TARGETS_UI) return 'full';
	return 'added';
}
