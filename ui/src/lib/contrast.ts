// The contrast of two colours by the WCAG 2 formula: (L1 + 0.05) / (L2 + 0.05)
// over the relative luminances, lighter over darker. Body text needs 4.5:1.

export const TEXT_CONTRAST_MIN = 4.5;

/** "#rrggbb" (or "#rgb") as three channels from 0 to 1; null for anything else. */
export function parseHexColour(text: string): [number, number, number] | null {
	const hex = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(text.trim())?.[1];
	if (hex === undefined) return null;
	const full = hex.length === 3 ? [...hex].map((digit) => digit + digit).join('') : hex;
	return [0, 2, 4].map((at) => parseInt(full.slice(at, at + 2), 16) / 255) as [number, number, number];
}

function channel(value: number): number {
	return value <= 0.03928 ? value / 12.92 : ((value + 0.055) / 1.055) ** 2.4;
}

export function relativeLuminance([red, green, blue]: readonly [number, number, number]): number {
	return 0.2126 * channel(red) + 0.7152 * channel(green) + 0.0722 * channel(blue);
}

/** The contrast ratio of two "#rrggbb" colours, from 1 to 21. */
export function contrastRatio(a: string, b: string): number {
	const left = parseHexColour(a);
	const right = parseHexColour(b);
	if (left === null || right === null) throw new Error(`not a colour: ${left === null ? a : b}`);
	const [lighter, darker] = [relativeLuminance(left), relativeLuminance(right)].sort((x, y) => y - x) as [number, number];
	return (lighter + 0.05) / (darker + 0.05);
}
