// Sizes and tick steps of the time charts' axes, worked out from the labels
// they will show rather than fixed, so that a wide label ("8.00 MB/s", a
// date before the time) is neither clipped nor run into its neighbour.
//
// Widths come from a measure of text in the axis font (the canvas's, in the
// window); where there is no canvas, an estimate per character stands in,
// which is wide enough for the digits and short units the axes show.

import { formatRate } from '$lib/format';
import { DATED_SPAN_SECS, formatChartTime, stepDecimals } from './format';

/** Size of the axes' text in CSS pixels. */
export const AXIS_FONT_PX = 12;
/** The axes' font: set on the chart and used to measure its labels. */
export const AXIS_FONT = `${AXIS_FONT_PX}px system-ui, -apple-system, "Segoe UI", Roboto, "Noto Sans", sans-serif`;
/** Length of the tick marks, and the gap between a tick and its label. */
export const TICK_PX = 10;
export const LABEL_GAP_PX = 5;
/** Room kept beside a y label and between two time labels. */
const Y_SLACK_PX = 6;
const TIME_LABEL_GAP_PX = 18;
/** The y axis never gets narrower than uPlot's own default. */
export const MIN_Y_AXIS_PX = 50;
/** Estimated advance of one character when nothing can measure it, in em. */
const ESTIMATED_EM_PER_CHAR = 0.68;

/** Tick steps of the time axis: whole seconds only, so no second is labelled twice. */
export const TIME_TICK_STEPS_SECS = [
	1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10_800, 21_600, 43_200, 86_400, 172_800, 604_800
];

const KIB = 1024;
const MIB = KIB * KIB;
/** The largest rate step: 1 TiB/s. */
const MAX_RATE_STEP_EXPONENT = 40;

/**
 * Tick steps of a rate axis in bytes per second: powers of two, which fall
 * on round numbers of B, KB and MB (binary, as formatRate counts them).
 */
export const RATE_TICK_STEPS = Array.from({ length: MAX_RATE_STEP_EXPONENT + 1 }, (_, exponent) => 2 ** exponent);

/**
 * A rate axis label: formatRate's unit for the value, with at least its
 * decimals and as many more as the tick step needs ("1.125 KB/s" beside
 * "1.250 KB/s" rather than two "1.1 KB/s"). Without a step (the tooltip),
 * formatRate itself.
 */
export function formatRateTick(bytesPerSec: number, step?: number): string {
	if (step === undefined) return formatRate(bytesPerSec);
	const size = Math.abs(bytesPerSec);
	const [unit, name, least] = size < KIB ? [1, 'B/s', 0] : size < MIB ? [KIB, 'KB/s', 1] : [MIB, 'MB/s', 2];
	return `${(bytesPerSec / unit).toFixed(Math.max(least, stepDecimals(step / unit)))} ${name}`;
}

export type Measure = (text: string) => number;

/** The estimate used where no canvas measures text. */
export const estimateTextWidth: Measure = (text) => text.length * AXIS_FONT_PX * ESTIMATED_EM_PER_CHAR;

/** A measure of text in AXIS_FONT: the canvas's when the page has one, else the estimate. */
export function axisTextMeasure(): Measure {
	let context: CanvasRenderingContext2D | null = null;
	try {
		context = typeof document === 'undefined' ? null : (document.createElement('canvas').getContext?.('2d') ?? null);
	} catch {
		context = null;
	}
	if (context === null) return estimateTextWidth;
	const canvas = context;
	canvas.font = AXIS_FONT;
	// The wider of the two: a font the canvas lacks must not make labels narrower than they draw.
	return (text) => Math.max(canvas.measureText(text).width, estimateTextWidth(text) * 0.85);
}

/** Width of the y axis for its labels: the widest label, the tick and the gaps; never under MIN_Y_AXIS_PX. */
export function yAxisSizePx(labels: readonly (string | null | undefined)[] | null | undefined, measure: Measure): number {
	let widest = 0;
	for (const label of labels ?? []) if (label) widest = Math.max(widest, measure(label));
	return Math.max(MIN_Y_AXIS_PX, Math.ceil(widest + TICK_PX + LABEL_GAP_PX + Y_SLACK_PX));
}

/** Width of one time label for data spanning `span` seconds (with or without the date). */
export function timeLabelWidthPx(span: number, measure: Measure): number {
	// Any time of the right form: digits are equally wide in the fonts the window uses.
	const sample = formatChartTime(new Date(2000, 9, 28, 20, 58, 58).getTime() / 1000, span >= DATED_SPAN_SECS ? span : 0);
	return Math.ceil(measure(sample));
}

/** The least room between two time ticks: a label and a gap, so labels never touch. */
export function timeTickSpacePx(span: number, measure: Measure): number {
	return timeLabelWidthPx(span, measure) + TIME_LABEL_GAP_PX;
}

/** Room right of the plot for half of the last time label, which is centred on its tick. */
export function timeEndPaddingPx(span: number, measure: Measure): number {
	return Math.ceil(timeLabelWidthPx(span, measure) / 2) + LABEL_GAP_PX;
}
