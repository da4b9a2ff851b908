import { describe, expect, it } from 'vitest';
import { render } from 'svelte/server';
import type { Topology } from '$lib/types';
import TopologyGraph from './TopologyGraph.svelte';
import { PNG_HEIGHT, PNG_WIDTH, renderPng, resolveThemeVars, svgDataUrl, themeColours, THEME_FALLBACKS, type Raster } from './export';
import { node, star } from './testing';

const light: Record<string, string> = { '--c-card': '#ffffff', '--c-text': ' #1a1a1a', '--c-border': '#e2e5ea', '--c-accent': '#3b82f6' };
const readLight = (name: string) => light[name] ?? '';

/** The picture's markup as the component draws it. */
function drawn(graph: Topology, selectedId: string | null = null): string {
	const { body } = render(TopologyGraph, { props: { graph, selectedId, onselect: () => {} } });
	const svg = body.match(/<svg[\s\S]*<\/svg>/)?.[0];
	if (svg === undefined) throw new Error(`no svg in ${body}`);
	return svg;
}

describe('the exported SVG', () => {
	const graph = star('10.77.0.1', ['10.77.0.10', '10.77.0.11']);
	graph.nodes[1] = node('10.77.0.10', { label: 'web.lan.test' });
	graph.nodes[2] = node('10.77.0.11', { label: '<b>x</b>&"', status: 'offline' });

	it('holds literal colours and no style variable', () => {
		const picture = drawn(graph, '10.77.0.10');
		expect(picture).toContain('var(--c-');
		const text = resolveThemeVars(picture, themeColours(readLight));
		expect(text).not.toContain('var(');
		expect(text).toContain('fill: #ffffff');
		expect(text).toContain('fill: #3b82f6');
		expect(text).toContain('stroke: #e2e5ea');
		expect(text).toContain('fill: #1a1a1a');
	});

	it('has the 600 × 400 view box, the background, and one circle and caption per node', () => {
		const picture = drawn(graph);
		expect(picture).toMatch(/viewBox="0 0 600 400"/);
		expect(picture).toMatch(/<rect x="0" y="0" width="600" height="400"/);
		expect(picture.match(/<circle/g)).toHaveLength(3);
		expect(picture.match(/<line/g)).toHaveLength(2);
		expect(picture).toContain('stroke: #22c55e');
		expect(picture).toContain('stroke: #6b7280');
	});

	it('writes labels from the network as text, never as markup', () => {
		const picture = drawn(graph);
		expect(picture).toContain('>web.lan.test</text>');
		expect(picture).not.toContain('<b>');
		expect(picture).toContain('&lt;b>x&lt;/b>&amp;"');
	});

	it('shows a dash in an empty picture', () => {
		expect(drawn({ nodes: [], edges: [] })).toMatch(/>—<\/text>/);
	});

	it('takes the fallback colours when the page gives none', () => {
		expect(themeColours(() => '  ')).toEqual(THEME_FALLBACKS);
		expect(themeColours(readLight)['--c-text']).toBe('#1a1a1a');
	});

	it('is carried whole in the data URL', () => {
		const text = '<svg><text># 50% ?a=b&c</text></svg>';
		expect(decodeURIComponent(svgDataUrl(text).replace('data:image/svg+xml;charset=utf-8,', ''))).toBe(text);
		expect(svgDataUrl(text)).not.toMatch(/[#%](?![0-9A-F]{2})/);
	});
});

/** A canvas and image stand-in that records the drawing and answers toBlob as told. */
function fakeRaster(options: { load?: boolean; toBlob?: 'blob' | 'null' | 'throw'; context?: boolean } = {}) {
	const drawing: unknown[] = [];
	const raster: Raster = {
		loadImage: (url) => (options.load === false ? Promise.reject(new Error('load')) : Promise.resolve({ url } as unknown as CanvasImageSource)),
		createCanvas(width, height) {
			const context = {
				set fillStyle(value: string) {
					drawing.push(['fillStyle', value]);
				},
				fillRect: (...args: number[]) => drawing.push(['fillRect', ...args]),
				drawImage: (_image: unknown, ...args: number[]) => drawing.push(['drawImage', ...args])
			};
			return {
				width,
				height,
				getContext: () => (options.context === false ? null : context),
				toBlob(callback: (blob: Blob | null) => void) {
					if (options.toBlob === 'throw') throw new DOMException('The operation is insecure.', 'SecurityError');
					callback(options.toBlob === 'null' ? null : new Blob([new Uint8Array([137, 80, 78, 71])], { type: 'image/png' }));
				}
			} as unknown as HTMLCanvasElement;
		}
	};
	return { raster, drawing };
}

describe('renderPng', () => {
	it('draws the picture over the whole 1200 × 800 card-coloured canvas', async () => {
		const { raster, drawing } = fakeRaster();
		const png = await renderPng('<svg/>', '#ffffff', raster);
		expect(png.ok && png.blob.type).toBe('image/png');
		expect(drawing).toEqual([
			['fillStyle', '#ffffff'],
			['fillRect', 0, 0, PNG_WIDTH, PNG_HEIGHT],
			['drawImage', 0, 0, 1200, 800]
		]);
	});

	it.each([
		{ options: { load: false }, reason: 'svg load failed' },
		// A tainted canvas refuses to encode: the user hears why instead of nothing.
		{ options: { toBlob: 'throw' as const }, reason: 'The operation is insecure.' },
		{ options: { toBlob: 'null' as const }, reason: 'PNG encoding gave no data' },
		{ options: { context: false }, reason: 'no 2D canvas' }
	])('says why when $reason', async ({ options, reason }) => {
		const { raster } = fakeRaster(options);
		expect(await renderPng('<svg/>', '#fff', raster)).toEqual({ ok: false, reason });
	});
});
