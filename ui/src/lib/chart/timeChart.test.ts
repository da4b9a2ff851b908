import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { formatDateTime } from './format';
import type { ChartPoint } from './points';

// uPlot needs a canvas; a recording stand-in takes its place, so the tests
// see exactly what the chart hands to it.
interface FakePlot {
	opts: any;
	data: any;
	sizes: Array<{ width: number; height: number }>;
	destroyed: boolean;
	over: FakeElement;
	cursor: { idx: number | null; left: number; top: number };
}
const plots: FakePlot[] = [];

vi.mock('uplot', () => ({
	default: class {
		opts: any;
		data: any;
		sizes: Array<{ width: number; height: number }> = [];
		destroyed = false;
		over = fakeElement(300, 150);
		cursor = { idx: null as number | null, left: -10, top: -10 };
		constructor(opts: any, data: any) {
			this.opts = opts;
			this.data = data;
			plots.push(this as unknown as FakePlot);
		}
		setData(data: any) {
			this.data = data;
		}
		setSize(size: { width: number; height: number }) {
			this.sizes.push(size);
		}
		valToPos(value: number, scale: string) {
			return scale === 'x' ? 150 : 100 - value;
		}
		destroy() {
			this.destroyed = true;
		}
	}
}));

interface FakeElement {
	clientWidth: number;
	clientHeight: number;
	offsetWidth: number;
	offsetHeight: number;
	className: string;
	textContent: string;
	style: Record<string, string>;
	children: FakeElement[];
	parentElement: FakeElement | null;
	listeners: Map<string, () => void>;
	append(...children: FakeElement[]): void;
	appendChild(child: FakeElement): void;
	addEventListener(name: string, listener: () => void): void;
	removeEventListener(name: string): void;
}

function fakeElement(width = 0, height = 0): FakeElement {
	const element: FakeElement = {
		clientWidth: width,
		clientHeight: height,
		offsetWidth: 80,
		offsetHeight: 30,
		className: '',
		textContent: '',
		style: {},
		children: [],
		parentElement: null,
		listeners: new Map(),
		append: (...children) => void element.children.push(...children),
		appendChild: (child) => void element.children.push(child),
		addEventListener: (name, listener) => void element.listeners.set(name, listener),
		removeEventListener: (name) => void element.listeners.delete(name)
	};
	return element;
}

let observers: Array<{ callback: () => void; observed: unknown[]; disconnected: boolean }> = [];

beforeEach(() => {
	plots.length = 0;
	observers = [];
	vi.stubGlobal('document', { createElement: () => fakeElement() });
	vi.stubGlobal(
		'ResizeObserver',
		class {
			entry: { callback: () => void; observed: unknown[]; disconnected: boolean };
			constructor(callback: () => void) {
				this.entry = { callback, observed: [], disconnected: false };
				observers.push(this.entry);
			}
			observe(target: unknown) {
				this.entry.observed.push(target);
			}
			disconnect() {
				this.entry.disconnected = true;
			}
		}
	);
});

afterEach(() => {
	vi.unstubAllGlobals();
});

const { createTimeChart, dataSpan, shouldResize, tipLines, tipPosition, trimPoints } = await import('./timeChart');
const { estimateTextWidth, timeLabelWidthPx } = await import('./axes');

function points(count: number, from = 0): ChartPoint[] {
	return Array.from({ length: count }, (_, i) => ({ t: 1_700_000_000 + from + i, v: from + i }));
}

function build(options: Parameters<typeof createTimeChart>[4] = {}, initial: ChartPoint[] = []) {
	const parent = fakeElement(640, 220);
	const container = fakeElement(600, 0);
	container.parentElement = parent;
	const chart = createTimeChart(container as unknown as HTMLElement, '#60a5fa', true, initial, options);
	return { chart, plot: plots[plots.length - 1]!, container, parent };
}

describe('trimPoints', () => {
	it.each([
		[10, 42, 42], // up to 32 past the limit the list is kept
		[10, 43, 10], // one more and it is cut to the newest 10
		[1, 34, 1]
	])('max %d with %d held keeps %d', (max, held, kept) => {
		const result = trimPoints(points(held), max);
		expect(result).toHaveLength(kept);
		expect(result[result.length - 1]).toEqual(points(held)[held - 1]);
	});
});

describe('tipPosition', () => {
	const plot = { width: 300, height: 150 };
	const tip = { width: 80, height: 30 };
	it.each([
		['centred 10 px above the point', { left: 150, top: 100 }, { left: 110, top: 60 }],
		['below the point (12 px) without room above', { left: 150, top: 20 }, { left: 110, top: 32 }],
		['kept 4 px inside the left side', { left: 10, top: 100 }, { left: 4, top: 60 }],
		['kept 4 px inside the right side', { left: 295, top: 100 }, { left: 216, top: 60 }]
	])('%s', (_name, at, place) => {
		expect(tipPosition(plot, at, tip)).toEqual(place);
	});

	it('stays above when it fits neither above nor below', () => {
		expect(tipPosition({ width: 300, height: 50 }, { left: 150, top: 20 }, tip)).toEqual({ left: 110, top: -20 });
	});
});

describe('shouldResize', () => {
	const last = { width: 600, height: 200 };
	it.each([
		[{ width: 601, height: 201 }, false], // rounding noise
		[{ width: 602, height: 200 }, true],
		[{ width: 598, height: 200 }, true],
		[{ width: 600, height: 202 }, true],
		[{ width: 0, height: 300 }, false], // a hidden box keeps the last size
		[{ width: 900, height: 0 }, false]
	])('%o -> %s', (next, resize) => {
		expect(shouldResize(last, next)).toBe(resize);
	});
});

describe('tipLines', () => {
	const t = 1_700_000_000;
	const fixed = (value: number) => value.toFixed(1);
	it.each([
		[{ t, v: 12.34 }, { valueLabel: 'RTT', yUnit: 'ms', formatY: fixed }, 'RTT 12.3 ms'],
		[{ t, v: 12.34 }, { yUnit: 'ms', formatY: fixed }, '12.3 ms'],
		[{ t, v: 2048 }, { yUnit: 'B/s', formatY: () => '2.0 KB/s' }, '2.0 KB/s'], // the text already names the unit
		[{ t, v: 5 }, { formatY: fixed }, '5.0'],
		[{ t, v: null }, { valueLabel: 'RTT', yUnit: 'ms', formatY: fixed }, 'RTT —']
	])('%o -> %s', (point, options, value) => {
		expect(tipLines(point, options)).toEqual([formatDateTime(t), value]);
	});
});

describe('dataSpan', () => {
	it.each([
		[[], 0],
		[[5], 0],
		[[100, 150, 172_100], 172_000]
	])('%o -> %d', (times, span) => {
		expect(dataSpan(times)).toBe(span);
	});
});

describe('createTimeChart', () => {
	it('hands uPlot the points as columns, nulls kept as gaps', () => {
		const { plot } = build({}, [
			{ t: 10, v: 1 },
			{ t: 11, v: null },
			{ t: 12, v: 3 }
		]);
		expect(plot.data).toEqual([
			[10, 11, 12],
			[1, null, 3]
		]);
		expect(plot.opts.series[1]).toMatchObject({ stroke: '#60a5fa', width: 2, spanGaps: false });
	});

	it('push lets the points run 32 past maxPoints, then keeps the newest maxPoints', () => {
		const { chart, plot } = build({ maxPoints: 5 });
		for (const point of points(37)) chart.push(point);
		expect(plot.data[0]).toHaveLength(37);
		chart.push({ t: 1_800_000_000, v: 99 });
		expect(plot.data[0]).toHaveLength(5);
		expect(plot.data[1]).toEqual([33, 34, 35, 36, 99]);
	});

	it('setAll replaces every point, and a later change of the given list does not reach the chart', () => {
		const { chart, plot } = build({}, points(3));
		const next = points(2, 100);
		chart.setAll(next);
		next.push({ t: 0, v: 0 });
		expect(plot.data[1]).toEqual([100, 101]);
	});

	it('setAll with the points already shown draws nothing; a new point or a moved window draws', () => {
		const { chart, plot } = build({}, points(3));
		const setData = vi.spyOn(plot as unknown as { setData: (data: unknown) => void }, 'setData');
		chart.setAll(points(3));
		expect(setData).not.toHaveBeenCalled();
		chart.setAll(points(4));
		chart.setAll(points(4, 1));
		chart.setAll([...points(3, 1), { t: 1_800_000_000, v: null }]);
		expect(setData).toHaveBeenCalledTimes(3);
		expect(plot.data[1]).toEqual([1, 2, 3, null]);
	});

	it('with fill takes the parent height (at least 160 px) and follows the parent', () => {
		const { plot, parent } = build({ fill: true });
		expect([plot.opts.width, plot.opts.height]).toEqual([600, 220]);
		expect(observers[0]!.observed).toEqual([parent]);
		parent.clientHeight = 100;
		observers[0]!.callback();
		expect(plot.sizes).toEqual([{ width: 600, height: 160 }]);
	});

	it('without fill has the given height and resizes only on changes of 2 px or more', () => {
		const { plot, container } = build({ height: 180 });
		container.clientHeight = 180;
		expect([plot.opts.width, plot.opts.height]).toEqual([600, 180]);
		container.clientWidth = 601;
		observers[0]!.callback();
		expect(plot.sizes).toEqual([]);
		container.clientWidth = 0; // hidden
		observers[0]!.callback();
		expect(plot.sizes).toEqual([]);
		container.clientWidth = 640;
		observers[0]!.callback();
		expect(plot.sizes).toEqual([{ width: 640, height: 180 }]);
	});

	it('shows the time and value under the cursor as text and hides off the points', () => {
		const label = '<b>x</b>';
		const { plot } = build({ valueLabel: label, yUnit: 'ms', formatY: (value) => value.toFixed(0) }, [{ t: 1_700_000_000, v: 42 }]);
		const tip = plot.over.children[0]!;
		expect(tip.className).toBe('qv-chart-tip');
		plot.cursor = { idx: 0, left: 150, top: 58 };
		plot.opts.hooks.setCursor[0](plot);
		expect(tip.style.display).toBe('block');
		expect(tip.children.map((line) => line.textContent)).toEqual([formatDateTime(1_700_000_000), '<b>x</b> 42 ms']);
		// The point sits at y 58 (100 - 42): the 30 px tip goes 10 px above it.
		expect([tip.style.left, tip.style.top]).toEqual(['110px', '18px']);
		plot.cursor = { idx: null, left: -10, top: -10 };
		plot.opts.hooks.setCursor[0](plot);
		expect(tip.style.display).toBe('none');
		plot.cursor = { idx: 0, left: 150, top: 58 };
		plot.opts.hooks.setCursor[0](plot);
		plot.over.listeners.get('mouseleave')?.();
		expect(tip.style.display).toBe('none');
	});

	it('without tooltip neither marks the point nor builds a tip', () => {
		const { plot } = build({ tooltip: false });
		expect(plot.opts.cursor.points.show).toBe(false);
		expect(plot.over.children).toEqual([]);
	});

	it.each([
		[true, '#2a2a2a', '#9ca3af'],
		[false, '#e5e7eb', '#6b7280']
	])('dark %s draws the grid in %s and the axis text in %s', (dark, grid, axis) => {
		createTimeChart(fakeElement(600) as unknown as HTMLElement, '#fff', dark, []);
		const [x, y] = plots[0]!.opts.axes;
		expect([y.grid.stroke, x.stroke, y.stroke, x.grid.show]).toEqual([grid, axis, axis, false]);
	});

	it('labels the x axis with the date once the shown data spans 20 hours', () => {
		const start = new Date(2026, 2, 4, 5, 6, 7).getTime() / 1000;
		const { plot } = build({}, [
			{ t: start, v: 1 },
			{ t: start + 72_000, v: 2 }
		]);
		expect(plot.opts.axes[0].values(plot, [start])).toEqual(['03-04 05:06:07']);
		expect(plot.opts.axes[1].values(plot, [12.345, null])).toEqual(['12.3', '']);
	});

	it('sizes and spaces its axes from their labels, with whole-second time ticks', () => {
		const { plot } = build({ formatY: (value, step) => `${value.toFixed(step === undefined ? 0 : 3)} B/s`, yTickSteps: [1, 2, 4] }, points(60));
		const [x, y] = plot.opts.axes;
		expect(Math.min(...x.incrs)).toBe(1);
		expect(x.space()).toBeGreaterThan(timeLabelWidthPx(59, estimateTextWidth));
		expect(plot.opts.padding[1]()).toBeGreaterThanOrEqual(timeLabelWidthPx(59, estimateTextWidth) / 2);
		expect(y.incrs).toEqual([1, 2, 4]);
		// The step reaches the label, which then carries its decimals.
		expect(y.values(plot, [8_000_000, null], 1, 30, 2)).toEqual(['8000000.000 B/s', '']);
		expect(y.size(plot, ['8000000.000 B/s'])).toBeGreaterThan(y.size(plot, ['0 B/s']));
		expect(y.size(plot, ['8000000.000 B/s'])).toBeGreaterThanOrEqual(estimateTextWidth('8000000.000 B/s'));
	});

	it('destroy ends the size observer and the plot', () => {
		const { chart, plot } = build();
		chart.destroy();
		expect(observers[0]!.disconnected).toBe(true);
		expect(plot.destroyed).toBe(true);
	});
});
