// How many points a time chart keeps, and the point itself.

/** One point of a time chart: t in seconds since the epoch, v null for a gap. */
export interface ChartPoint {
	t: number;
	v: number | null;
}

/** A chart never holds more points than this, whatever its window and interval. */
export const MAX_CHART_POINTS = 900;

/** Points of a chart while no configuration says otherwise (10 minutes at 1 s). */
export const DEFAULT_CHART_POINTS = 600;

// A value that is not a number (a field being typed) counts as the least one.
function atLeastOne(value: number): number {
	return Number.isFinite(value) ? Math.max(1, value) : 1;
}

/** The points that cover `minutes` of samples taken every `intervalSecs`, at most MAX_CHART_POINTS. */
export function chartPointsFor(minutes: number, intervalSecs: number): number {
	return Math.min(MAX_CHART_POINTS, Math.ceil((atLeastOne(minutes) * 60) / atLeastOne(intervalSecs)));
}
