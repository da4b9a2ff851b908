// Number and time texts of the time charts and the tables beside them.
// Times are seconds since the epoch (fractional) shown in the local time
// zone; axis numbers get fewer decimals as they grow, so labels stay short,
// but never fewer than the tick step needs, so no two ticks read the same.

/** From this span of shown data (seconds) on, chart times carry the date. */
export const DATED_SPAN_SECS = 72_000;

const INVALID_TIME = '—';
/** More decimals than this say nothing on an axis. */
const MAX_STEP_DECIMALS = 6;

function pad(value: number): string {
	return String(value).padStart(2, '0');
}

function dateOf(seconds: number): Date | null {
	if (typeof seconds !== 'number' || !Number.isFinite(seconds)) return null;
	const date = new Date(seconds * 1000);
	return Number.isNaN(date.getTime()) ? null : date;
}

function clock(date: Date): string {
	return `${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}`;
}

/** "HH:MM:SS", with "MM-DD " in front when the chart spans 20 hours or more. */
export function formatChartTime(seconds: number, span: number): string {
	const date = dateOf(seconds);
	if (date === null) return INVALID_TIME;
	const time = clock(date);
	return span >= DATED_SPAN_SECS ? `${pad(date.getMonth() + 1)}-${pad(date.getDate())} ${time}` : time;
}

/** "YYYY-MM-DD HH:MM:SS" of the local time. */
export function formatDateTime(seconds: number): string {
	const date = dateOf(seconds);
	if (date === null) return INVALID_TIME;
	return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())} ${clock(date)}`;
}

/** Decimals that show `step` exactly (0.25 -> 2, 5 -> 0), at most 6. */
export function stepDecimals(step: number | null | undefined): number {
	if (typeof step !== 'number' || !Number.isFinite(step) || step <= 0) return 0;
	for (let decimals = 0; decimals < MAX_STEP_DECIMALS; decimals++) {
		const scaled = step * 10 ** decimals;
		if (Math.abs(scaled - Math.round(scaled)) < 1e-9 * Math.max(1, scaled)) return decimals;
	}
	return MAX_STEP_DECIMALS;
}

/**
 * An axis label: 0 decimals from 100 on, 1 from 10 on, else 2, or more when
 * the tick `step` has more; the unit right after the number.
 */
export function formatAxisNumber(value: number | null | undefined, unit = '', step?: number): string {
	if (typeof value !== 'number' || !Number.isFinite(value)) return '';
	const size = Math.abs(value);
	const decimals = Math.max(size >= 100 ? 0 : size >= 10 ? 1 : 2, stepDecimals(step));
	return `${value.toFixed(decimals)}${unit}`;
}
