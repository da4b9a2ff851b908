// A line chart of one value over time, drawn by uPlot: the ping view's
// latency and the traffic view's rates.
//
// The chart owns a copy of its points. `push` appends one and lets the list
// run 32 points past `maxPoints` before cutting it back, so a chart fed one
// point a second copies its array once every 32 points, not on every point.
// Gaps (a null value, such as a lost ping) break the line instead of joining
// its neighbours. A tooltip over the plot names the time and value under the
// cursor; it is built from text nodes only, since values and labels may come
// from the network. The chart follows the size of its box (or, with `fill`,
// of its parent) through a size observer, ignoring changes under 2 px so
// rounding in the layout does not redraw it forever. The axes size and space
// themselves from their labels (./axes), and time ticks fall on whole seconds.

// First: the library reads the page's language as it loads.
import './language';
import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';
import { AXIS_FONT, axisTextMeasure, timeEndPaddingPx, timeTickSpacePx, TIME_TICK_STEPS_SECS, yAxisSizePx } from './axes';
import { formatAxisNumber, formatChartTime, formatDateTime } from './format';
import { DEFAULT_CHART_POINTS, type ChartPoint } from './points';

/** Points a chart may hold past maxPoints before it is cut back. */
export const CHART_TRIM_SLACK = 32;
/** Height of a chart without `fill`, in CSS pixels. */
export const DEFAULT_CHART_HEIGHT = 180;
/** The least height of a chart with `fill`. */
export const MIN_FILL_HEIGHT = 160;
/** A change of the box smaller than this (in either direction) keeps the chart's size. */
export const RESIZE_STEP_PX = 2;
/** Diameter of the cursor's mark on the point. */
const CURSOR_POINT_PX = 8;
const LINE_WIDTH_PX = 2;
/** Gap between the tooltip and the point above it, and below it. */
const TIP_GAP_ABOVE_PX = 10;
const TIP_GAP_BELOW_PX = 12;
/** The tooltip keeps this far inside the plot's sides. */
const TIP_MARGIN_PX = 4;
/** Width used before the container has been laid out. */
const FALLBACK_WIDTH_PX = 400;
const MISSING_VALUE = '—';

export interface TimeChartOptions {
	/** Points kept (default DEFAULT_CHART_POINTS). */
	maxPoints?: number;
	/** Take the height of the container's parent (at least MIN_FILL_HEIGHT) and follow its size. */
	fill?: boolean;
	/** Height without fill (default DEFAULT_CHART_HEIGHT). */
	height?: number;
	/** Unit of the values, shown in the tooltip and by the default y labels. */
	yUnit?: string;
	/**
	 * Y axis and tooltip number text (default formatAxisNumber with yUnit).
	 * Axis labels pass the tick step, so a label can carry the decimals that
	 * tell two ticks apart; the tooltip passes none.
	 */
	formatY?: (value: number, step?: number) => string;
	/** Tick steps of the y axis (default: uPlot's decimal ones). */
	yTickSteps?: number[];
	/** Show the tooltip and the cursor's point mark (default true). */
	tooltip?: boolean;
	/** Names the value in the tooltip ("RTT 12 ms"). */
	valueLabel?: string;
}

export interface TimeChart {
	push(point: ChartPoint): void;
	setAll(points: readonly ChartPoint[]): void;
	destroy(): void;
}

export interface ChartColours {
	grid: string;
	axis: string;
	tipBackground: string;
	tipBorder: string;
	tipText: string;
}

const DARK_COLOURS: ChartColours = {
	grid: '#2a2a2a',
	axis: '#9ca3af',
	tipBackground: 'rgba(24, 24, 27, 0.94)',
	tipBorder: '#3f3f46',
	tipText: '#f4f4f5'
};

const LIGHT_COLOURS: ChartColours = {
	grid: '#e5e7eb',
	axis: '#6b7280',
	tipBackground: 'rgba(255, 255, 255, 0.96)',
	tipBorder: '#e5e7eb',
	tipText: '#18181b'
};

export function chartColours(dark: boolean): ChartColours {
	return dark ? DARK_COLOURS : LIGHT_COLOURS;
}

/** The points as uPlot's two aligned columns. */
export function seriesData(points: readonly ChartPoint[]): [number[], (number | null)[]] {
	return [points.map((point) => point.t), points.map((point) => point.v)];
}

/** `points` after an append: unchanged up to maxPoints + CHART_TRIM_SLACK, else its newest maxPoints. */
export function trimPoints(points: ChartPoint[], maxPoints: number): ChartPoint[] {
	return points.length > maxPoints + CHART_TRIM_SLACK ? points.slice(-maxPoints) : points;
}

/**
 * True when `next` shows what `held` shows. Both are windows of one series
 * that only grows at its end, so the same length with the same first and
 * last point means the same points: a redraw would draw the same picture.
 */
export function samePoints(held: readonly ChartPoint[], next: readonly ChartPoint[]): boolean {
	if (held.length !== next.length) return false;
	if (held.length === 0) return true;
	const ends = [0, held.length - 1];
	return ends.every((at) => held[at]!.t === next[at]!.t && held[at]!.v === next[at]!.v);
}

/** The span of the data shown, for the x labels: last time minus first. */
export function dataSpan(times: readonly number[]): number {
	const first = times[0];
	const last = times[times.length - 1];
	return first === undefined || last === undefined ? 0 : last - first;
}

/** The tooltip's two lines: the time, then the (labelled) value with its unit. */
export function tipLines(
	point: ChartPoint,
	options: { valueLabel?: string; yUnit?: string; formatY: (value: number, step?: number) => string }
): [string, string] {
	let value = MISSING_VALUE;
	if (point.v !== null && Number.isFinite(point.v)) {
		value = options.formatY(point.v);
		if (options.yUnit && !value.includes(options.yUnit)) value = `${value} ${options.yUnit}`;
	}
	return [formatDateTime(point.t), options.valueLabel ? `${options.valueLabel} ${value}` : value];
}

export interface Box {
	width: number;
	height: number;
}

/**
 * Where the tooltip goes, relative to the plot: centred above the point,
 * below it when there is no room above but room below, and kept
 * TIP_MARGIN_PX inside the plot's sides.
 */
export function tipPosition(plot: Box, at: { left: number; top: number }, tip: Box): { left: number; top: number } {
	let top = at.top - TIP_GAP_ABOVE_PX - tip.height;
	const below = at.top + TIP_GAP_BELOW_PX;
	if (top < 0 && below + tip.height <= plot.height) top = below;
	const highest = plot.width - TIP_MARGIN_PX - tip.width;
	const left = Math.max(TIP_MARGIN_PX, Math.min(highest, at.left - tip.width / 2));
	return { left, top };
}

/** True when a box of `next` calls for a resize from `last`: not empty, and 2 px or more off. */
export function shouldResize(last: Box, next: Box): boolean {
	if (next.width <= 0 || next.height <= 0) return false;
	return Math.abs(next.width - last.width) >= RESIZE_STEP_PX || Math.abs(next.height - last.height) >= RESIZE_STEP_PX;
}

function tipElement(colours: ChartColours): { root: HTMLDivElement; time: HTMLDivElement; value: HTMLDivElement } {
	const root = document.createElement('div');
	root.className = 'qv-chart-tip';
	Object.assign(root.style, {
		position: 'absolute',
		display: 'none',
		pointerEvents: 'none',
		zIndex: '10',
		whiteSpace: 'nowrap',
		padding: '4px 8px',
		borderRadius: '6px',
		fontSize: '12px',
		lineHeight: '1.4',
		background: colours.tipBackground,
		border: `1px solid ${colours.tipBorder}`,
		color: colours.tipText
	});
	const time = document.createElement('div');
	const value = document.createElement('div');
	value.style.fontWeight = '600';
	root.append(time, value);
	return { root, time, value };
}

/**
 * Draws `points` into `container` in `colour`, with the grid and text
 * colours of the dark or light theme. The chart keeps its own copy of the
 * points; `destroy` removes it, its tooltip and its size observer.
 */
export function createTimeChart(
	container: HTMLElement,
	colour: string,
	dark: boolean,
	points: readonly ChartPoint[],
	options: TimeChartOptions = {}
): TimeChart {
	const maxPoints = Math.max(1, options.maxPoints ?? DEFAULT_CHART_POINTS);
	const fill = options.fill ?? false;
	const showTip = options.tooltip ?? true;
	const yUnit = options.yUnit ?? '';
	const formatY = options.formatY ?? ((value: number, step?: number) => formatAxisNumber(value, yUnit, step));
	const measure = axisTextMeasure();
	const colours = chartColours(dark);
	const sized = fill ? (container.parentElement ?? container) : container;

	let held: ChartPoint[] = points.slice();
	let data = seriesData(held);

	const boxOf = (): Box => ({
		width: container.clientWidth || FALLBACK_WIDTH_PX,
		height: fill ? Math.max(MIN_FILL_HEIGHT, sized.clientHeight) : (options.height ?? DEFAULT_CHART_HEIGHT)
	});
	let size = boxOf();

	const tip = showTip ? tipElement(colours) : null;
	const hideTip = () => {
		if (tip) tip.root.style.display = 'none';
	};

	const placeTip = (chart: uPlot) => {
		if (!tip) return;
		const index = chart.cursor.idx;
		const left = chart.cursor.left ?? -1;
		const t = index === null || index === undefined ? undefined : data[0][index];
		if (t === undefined || left < 0) return hideTip();
		const point: ChartPoint = { t, v: data[1][index as number] ?? null };
		const [time, value] = tipLines(point, { valueLabel: options.valueLabel, yUnit, formatY });
		tip.time.textContent = time;
		tip.value.textContent = value;
		tip.root.style.display = 'block';
		const at = {
			left: chart.valToPos(point.t, 'x'),
			top: point.v === null ? (chart.cursor.top ?? 0) : chart.valToPos(point.v, 'y')
		};
		const plot = { width: chart.over.clientWidth, height: chart.over.clientHeight };
		const place = tipPosition(plot, at, { width: tip.root.offsetWidth, height: tip.root.offsetHeight });
		tip.root.style.left = `${place.left}px`;
		tip.root.style.top = `${place.top}px`;
	};

	const axisStyle = { stroke: colours.axis, font: AXIS_FONT, ticks: { stroke: colours.axis } };
	const span = () => dataSpan(data[0]);
	const chart = new uPlot(
		{
			width: size.width,
			height: size.height,
			legend: { show: false },
			cursor: {
				x: true,
				y: false,
				drag: { x: false, y: false },
				points: { show: showTip, size: CURSOR_POINT_PX }
			},
			scales: { x: { time: true }, y: { auto: true } },
			// Room for the half of the last time label that passes its tick.
			padding: [null, () => timeEndPaddingPx(span(), measure), null, null],
			series: [{}, { stroke: colour, width: LINE_WIDTH_PX, spanGaps: false, points: { show: false } }],
			axes: [
				{
					...axisStyle,
					grid: { show: false },
					incrs: TIME_TICK_STEPS_SECS,
					space: () => timeTickSpacePx(span(), measure),
					values: (_chart, splits) => splits.map((split) => formatChartTime(split, span()))
				},
				{
					...axisStyle,
					grid: { stroke: colours.grid },
					...(options.yTickSteps ? { incrs: options.yTickSteps } : {}),
					size: (_chart, values) => yAxisSizePx(values, measure),
					values: (_chart, splits, _axis, _space, step) =>
						splits.map((split) => (split === null ? '' : formatY(split, step)))
				}
			],
			hooks: { setCursor: [placeTip] }
		},
		data,
		container
	);
	if (tip) {
		chart.over.appendChild(tip.root);
		chart.over.addEventListener('mouseleave', hideTip);
	}

	const redraw = () => {
		data = seriesData(held);
		chart.setData(data);
	};

	const observer =
		typeof ResizeObserver === 'undefined'
			? null
			: new ResizeObserver(() => {
					if (sized.clientWidth <= 0 || sized.clientHeight <= 0) return;
					const next = boxOf();
					if (!shouldResize(size, next)) return;
					size = next;
					chart.setSize(next);
				});
	observer?.observe(sized);

	return {
		push(point) {
			held.push(point);
			held = trimPoints(held, maxPoints);
			redraw();
		},
		setAll(next) {
			// Readers hand over the points on every tick of their store; only a
			// change is drawn.
			if (samePoints(held, next)) return;
			held = next.slice();
			redraw();
		},
		destroy() {
			observer?.disconnect();
			if (tip) chart.over.removeEventListener('mouseleave', hideTip);
			chart.destroy();
		}
	};
}
