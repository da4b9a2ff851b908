// Number fields of the tool forms. A field is read from the input's text, not
// from a bound number: an emptied field (or one holding text the browser
// cannot read as a number) has the text "", and sending that on would reach
// the back end as a null it cannot decode. The form refuses such a value
// itself and says which field and what it takes.

import { fill, type Dictionary } from '$lib/i18n';

/** The largest value of an unsigned 32-bit argument. */
export const U32_MAX = 4_294_967_295;

export interface NumberBounds {
	min: number;
	/** U32_MAX when left out. */
	max?: number;
	/** Only whole numbers. */
	whole: boolean;
}

export type FieldRead = { ok: true; value: number } | { ok: false; error: string };

/** The number in `text` when it lies within `bounds`, else the refusal naming `field`. */
export function readNumberField(
	text: string,
	bounds: NumberBounds,
	field: string,
	texts: Dictionary['common']
): FieldRead {
	const max = bounds.max ?? U32_MAX;
	const trimmed = text.trim();
	const value = trimmed === '' ? Number.NaN : Number(trimmed);
	const fits = Number.isFinite(value) && value >= bounds.min && value <= max && (!bounds.whole || Number.isInteger(value));
	if (fits) return { ok: true, value };
	let template = texts.numberBetween;
	if (bounds.whole) template = bounds.max === undefined ? texts.wholeAtLeast : texts.wholeBetween;
	return { ok: false, error: fill(template, { field, min: bounds.min, max }) };
}
