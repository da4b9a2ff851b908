// The ping view's short figures.

import type { TargetSummary } from './stats';

const NONE = '—';

/** An RTT with one decimal and " ms", or "—". */
export function rttText(rttMs: number | null | undefined): string {
	return typeof rttMs === 'number' ? `${rttMs.toFixed(1)} ms` : NONE;
}

/** A figure in milliseconds with one decimal, or "—". */
export function msFigure(value: number | null): string {
	return value === null ? NONE : value.toFixed(1);
}

/** "12.5% (3)": the loss and the lost samples. */
export function lossText(summary: TargetSummary): string {
	return `${summary.loss}% (${summary.lost})`;
}
