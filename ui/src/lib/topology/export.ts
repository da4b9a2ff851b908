// The topology picture as a file: SVG text that renders the same outside the
// program, and a 1200 × 800 PNG drawn from that text.
//
// The drawn picture takes its colours from the theme's style variables,
// which mean nothing outside the page, so the exported text carries their
// current values instead. The PNG is the same text loaded as an image and
// drawn into a canvas. The page's policy allows data: images, and a plain
// SVG image (no foreignObject, no outside resource) leaves the canvas clean,
// so its pixels may be read back; should the engine ever taint it anyway,
// encoding throws, and the user is told instead of getting nothing.

import { downloadBlob, downloadText, exportFileName } from '$lib/export';
import { VIEW_HEIGHT, VIEW_WIDTH } from './layout';

export const PNG_WIDTH = 1200;
export const PNG_HEIGHT = 800;
const SVG_NS = 'http://www.w3.org/2000/svg';

/** The theme variables the picture uses, with the colour taken when the page gives none. */
export const THEME_FALLBACKS = {
	'--c-card': '#1a1a1a',
	'--c-text': '#eee',
	'--c-border': '#444',
	'--c-accent': '#3b82f6'
} as const;

export type ThemeVar = keyof typeof THEME_FALLBACKS;
export type ThemeColours = Record<ThemeVar, string>;

/** Reads a custom property of the page's root style ("" when unset). */
export type StyleReader = (name: string) => string;

export function themeColours(read: StyleReader): ThemeColours {
	const colour = (name: ThemeVar) => read(name).trim() || THEME_FALLBACKS[name];
	return {
		'--c-card': colour('--c-card'),
		'--c-text': colour('--c-text'),
		'--c-border': colour('--c-border'),
		'--c-accent': colour('--c-accent')
	};
}

/** `text` with every var(--name) of `colours` replaced by its colour. */
export function resolveThemeVars(text: string, colours: Readonly<Record<string, string>>): string {
	let out = text;
	for (const [name, colour] of Object.entries(colours)) out = out.replaceAll(`var(${name})`, colour);
	return out;
}

/** The drawn picture as standalone SVG text with literal colours. */
export function svgExportText(svg: SVGSVGElement, read: StyleReader): string {
	const clone = svg.cloneNode(true) as SVGSVGElement;
	// What only the pointer or the focus shows (the pointed node's card) is no part of the picture.
	for (const transient of clone.querySelectorAll('[data-transient]')) transient.remove();
	clone.setAttribute('xmlns', SVG_NS);
	// On the page the picture is sized by its panel; a file needs a size of its own.
	clone.setAttribute('width', String(VIEW_WIDTH));
	clone.setAttribute('height', String(VIEW_HEIGHT));
	return resolveThemeVars(new XMLSerializer().serializeToString(clone), themeColours(read));
}

export const svgDataUrl = (text: string) => `data:image/svg+xml;charset=utf-8,${encodeURIComponent(text)}`;

/** What the PNG rendering needs from the page; tests put fakes in. */
export interface Raster {
	loadImage(url: string): Promise<CanvasImageSource>;
	createCanvas(width: number, height: number): HTMLCanvasElement;
}

export type PngResult = { ok: true; blob: Blob } | { ok: false; reason: string };

const reasonOf = (error: unknown) => (error instanceof Error ? error.message || error.name : String(error));

/** The SVG text drawn on a card-coloured 1200 × 800 canvas, encoded as PNG. */
export async function renderPng(svgText: string, card: string, raster: Raster): Promise<PngResult> {
	let image: CanvasImageSource;
	try {
		image = await raster.loadImage(svgDataUrl(svgText));
	} catch {
		return { ok: false, reason: 'svg load failed' };
	}
	const canvas = raster.createCanvas(PNG_WIDTH, PNG_HEIGHT);
	const context = canvas.getContext('2d');
	if (context === null) return { ok: false, reason: 'no 2D canvas' };
	context.fillStyle = card;
	context.fillRect(0, 0, PNG_WIDTH, PNG_HEIGHT);
	context.drawImage(image, 0, 0, PNG_WIDTH, PNG_HEIGHT);
	try {
		// A tainted canvas throws here (SecurityError) rather than answering.
		const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
		return blob === null || blob.size === 0 ? { ok: false, reason: 'PNG encoding gave no data' } : { ok: true, blob };
	} catch (error) {
		return { ok: false, reason: reasonOf(error) };
	}
}

export const pageRaster: Raster = {
	loadImage: (url) =>
		new Promise((resolve, reject) => {
			const image = new Image();
			image.onload = () => resolve(image);
			image.onerror = () => reject(new Error('svg load failed'));
			image.src = url;
		}),
	createCanvas(width, height) {
		const canvas = document.createElement('canvas');
		canvas.width = width;
		canvas.height = height;
		return canvas;
	}
};

const rootStyle: StyleReader = (name) => getComputedStyle(document.documentElement).getPropertyValue(name);

export function exportTopologySvg(svg: SVGSVGElement, nowMs = Date.now()): void {
	downloadText(exportFileName('topology', 'svg', nowMs), svgExportText(svg, rootStyle), 'image/svg+xml');
}

/** Saves the PNG; answers null, or why no file was made. */
export async function exportTopologyPng(svg: SVGSVGElement, raster: Raster = pageRaster): Promise<string | null> {
	const nowMs = Date.now();
	const text = svgExportText(svg, rootStyle);
	const png = await renderPng(text, themeColours(rootStyle)['--c-card'], raster);
	if (!png.ok) return png.reason;
	downloadBlob(exportFileName('topology', 'png', nowMs), png.blob);
	return null;
}
