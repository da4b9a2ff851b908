// The rule for adding a target to the monitor's list.

import { LIMITS } from '../limits';

/** The back end's own bound on the list. */
export const MAX_PING_TARGETS_UI = LIMITS.maxPingTargets;

export type AddResult = 'added' | 'duplicate' | 'full';

/** What adding `target` to `targets` does; the list itself is not changed. */
export function addRule(targets: readonly string[], target: string): AddResult {
	if (targets.includes(target)) return 'duplicate';
	if (targets.length >= MAX_PING_TARGETS_UI) return 'full';
	return 'added';
}
