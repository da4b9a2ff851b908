// The target list's rows as the list shows them. Rows are rebuilt on every
// redraw tick, but only a few targets report between two ticks: a row whose
// texts did not change is handed back as the very object shown before, so
// the list's keyed block leaves it alone and redraws only the rows that
// changed.

import type { PingUpdate } from '$lib/types';
import type { TargetSummary } from './stats';
import { lossText, rttText } from './text';

export interface ListRow {
	target: string;
	/** The last RTT ("12.3 ms") or "—". */
	rtt: string;
	/** "· loss 1.5% (2)", or "—" before the first sample. */
	loss: string;
	/** Some sample was lost. */
	bad: boolean;
}

/** The row of `target` from its last sample and its totals; `lossLabel` is the page language's word for loss. */
export function listRow(target: string, last: PingUpdate | undefined, summary: TargetSummary, lossLabel: string): ListRow {
	return {
		target,
		rtt: rttText(last?.rttMs),
		loss: summary.count === 0 ? '—' : `· ${lossLabel} ${lossText(summary)}`,
		bad: summary.loss > 0
	};
}

function sameRow(a: ListRow, b: ListRow): boolean {
	return a.rtt === b.rtt && a.loss === b.loss && a.bad === b.bad;
}

/**
 * The rows of `targets` in list order; where `shown` holds a row of the
 * same target with the same texts, that row itself.
 */
export function listRows(
	targets: readonly string[],
	updates: Readonly<Record<string, PingUpdate>>,
	summaryOf: (target: string) => TargetSummary,
	lossLabel: string,
	shown: ReadonlyMap<string, ListRow>
): ListRow[] {
	return targets.map((target) => {
		const row = listRow(target, updates[target], summaryOf(target), lossLabel);
		const before = shown.get(target);
		return before !== undefined && sameRow(before, row) ? before : row;
	});
}
