import { describe, expect, it } from 'vitest';
import styles from '../app.css?raw';
import { TEXT_CONTRAST_MIN, contrastRatio } from './contrast';


describe('contrastRatio', () => {
	it.each([
		{ a: '#000000', b: '#ffffff', ratio: 21 },
		{ a: '#ffffff', b: '#ffffff', ratio: 1 },
		// The fault that was: white on the light accent.
		{ a: '#ffffff', b: '#3b82f6', ratio: 3.68 },
		{ a: '#777', b: '#ffffff', ratio: 4.48 },
		{ a: '#6b7280', b: '#f0f2f5', ratio: 4.31 }
	])('$a on $b is $ratio', ({ a, b, ratio }) => {
		expect(contrastRatio(a, b)).toBeCloseTo(ratio, 2);
		expect(contrastRatio(b, a)).toBeCloseTo(ratio, 2);
	});

	it('refuses what is not a hex colour', () => {
		expect(() => contrastRatio('blue', '#fff')).toThrow('not a colour: blue');
	});
});

/** The custom properties of the rule whose selector list contains `selector`. */
function themeVariables(selector: string): Map<string, string> {
	const rule = [...styles.matchAll(/([^{}]+)\{([^{}]*)\}/g)].find((match) =>
		(match[1] ?? '').split(',').some((part) => part.trim() === selector)
	);
	if (rule === undefined) throw new Error(`no rule for ${selector}`);
	return new Map([...(rule[2] ?? '').matchAll(/(--c-[\w-]+)\s*:\s*([^;]+);/g)].map((m) => [m[1] ?? '', (m[2] ?? '').trim()]));
}

// Each text colour with the backgrounds it is drawn on. The title bar carries
// the plain, muted and accent texts; the pills carry plain text.
const SURFACES = ['--c-bg', '--c-card', '--c-hover'];
const TEXT_ON: Record<string, string[]> = {
	'--c-text': [...SURFACES, '--c-titlebar', '--c-pill-http', '--c-pill-ssh', '--c-pill-rdp', '--c-pill-db', '--c-pill-default'],
	'--c-muted': [...SURFACES, '--c-titlebar'],
	'--c-accent-text': [...SURFACES, '--c-titlebar'],
	'--c-danger': SURFACES,
	'--c-warn': SURFACES,
	'--c-ok': SURFACES,
	'--c-on-accent': ['--c-primary']
};

describe.each([
	{ theme: 'dark', selector: "[data-theme='dark']" },
	{ theme: 'light', selector: "[data-theme='light']" }
])('the $theme theme', ({ selector }) => {
	const colours = themeVariables(selector);
	const pairs = Object.entries(TEXT_ON).flatMap(([text, backgrounds]) => backgrounds.map((background) => ({ text, background })));

	it.each(pairs)('$text on $background reads at 4.5:1 or more', ({ text, background }) => {
		const fg = colours.get(text);
		const bg = colours.get(background);
		expect(fg, text).toBeDefined();
		expect(bg, background).toBeDefined();
		expect(contrastRatio(fg ?? '', bg ?? '')).toBeGreaterThanOrEqual(TEXT_CONTRAST_MIN);
	});

	it('keeps the page colours named for it', () => {
		// The window background the shell paints before the page must match the page's.
		expect(colours.get('--c-bg')).toBe(selector.includes('dark') ? '#121212' : '#f0f2f5');
	});
});
