// The ping view's short figures. Round trips show one decimal, like the
// rest of the view, except where one decimal would round a real answer to
// "0.0": a loopback or LAN reply of 40 µs must not read as zero.

import { stepDecimals } from '$lib/chart/format';
import type { TargetSummary } from './stats';

const NONE = '—';
/** Decimals of a round trip in the view. */
const RTT_DECIMALS = 1;
/** Below this many milliseconds a chart label or tooltip drops its decimal. */
const WHOLE_MS_FROM = 10;
/** Round trips are measured to the microsecond; more decimals are noise. */
export const RTT_MAX_DECIMALS = 3;

/** Decimals for `ms`: `least`, or more for a non-zero value that `least` would round to zero. */
export function rttDecimals(ms: number, least = RTT_DECIMALS): number {
	const size = Math.abs(ms);
	if (!Number.isFinite(size) || size === 0 || Number(size.toFixed(least)) !== 0) return least;
	return Math.max(least, Math.min(RTT_MAX_DECIMALS, -Math.floor(Math.log10(size))));
}

/** A round trip in milliseconds as a number text: one decimal, or the digits that tell it from zero. */
export function rttNumber(ms: number): string {
	return ms.toFixed(rttDecimals(ms));
}

/** An RTT with one decimal (or enough to tell it from zero) and " ms", or "—". */
export function rttText(rttMs: number | null | undefined): string {
	return typeof rttMs === 'number' && Number.isFinite(rttMs) ? `${rttNumber(rttMs)} ms` : NONE;
}

/** A figure in milliseconds with one decimal (or enough to tell it from zero), or "—". */
export function msFigure(value: number | null | undefined): string {
	return typeof value === 'number' && Number.isFinite(value) ? rttNumber(value) : NONE;
}

/**
 * The latency chart's numbers: no decimal from 10 ms on, else one. An axis
 * label also carries the decimals of its tick step (so 0.05 ms steps do not
 * read "0.1, 0.1"); the tooltip, without a step, keeps a small value from
 * reading as zero.
 */
export function rttChartLabel(ms: number, step?: number): string {
	const least = Math.abs(ms) >= WHOLE_MS_FROM ? 0 : RTT_DECIMALS;
	if (step === undefined) return ms.toFixed(rttDecimals(ms, least));
	return ms.toFixed(Math.max(least, stepDecimals(step)));
}

/** A round trip for a CSV cell: microsecond precision, without the noise of binary fractions. */
export function rttCsv(ms: number | null | undefined): string | null {
	return typeof ms === 'number' && Number.isFinite(ms) ? ms.toFixed(RTT_MAX_DECIMALS) : null;
}

/** "12.5% (3)": the loss and the lost samples. */
export function lossText(summary: TargetSummary): string {
	return `${summary.loss}% (${summary.lost})`;
}
