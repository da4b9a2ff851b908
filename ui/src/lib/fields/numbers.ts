// Number fields of every form. One rule for all of them: a field holds the
// number typed, or null when it is emptied or holds text the input cannot
// read as a number, and the form checks the value against the range of the
// command (or setting) it feeds before anything is sent. A refused value
// never reaches the back end, whose decoder would answer with a text meant
// for developers ("expected u8"); the form says instead which field it is
// and what it takes, in the user's language.

import { fill, type Dictionary, type Message } from '$lib/i18n';

/** The largest value of an unsigned 16-bit argument (a port). */
export const U16_MAX = 65_535;
/** The largest value of an unsigned 32-bit argument. */
export const U32_MAX = 4_294_967_295;

export interface NumberBounds {
	min: number;
	/** U32_MAX when left out: then the field is described as "at least min". */
	max?: number;
	/** Only whole numbers. */
	whole: boolean;
}

/** True when `value` lies within `bounds` (null never does). */
export function fitsBounds(value: number | null, bounds: NumberBounds): value is number {
	return (
		value !== null &&
		Number.isFinite(value) &&
		value >= bounds.min &&
		value <= (bounds.max ?? U32_MAX) &&
		(!bounds.whole || Number.isInteger(value))
	);
}

/** What the form tells about `field` and its range when a value does not fit. */
export function rangeText(bounds: NumberBounds, field: string, texts: Dictionary['common']): string {
	let template = texts.numberBetween;
	if (bounds.whole) template = bounds.max === undefined ? texts.wholeAtLeast : texts.wholeBetween;
	return fill(template, { field, min: bounds.min, max: bounds.max ?? U32_MAX });
}

/** A field's label in the language of `texts`. */
export type FieldLabel = (texts: Dictionary) => string;

/** A checked value, or the refusal as a message the view words in the language shown. */
export type FieldCheck = { ok: true; value: number } | { ok: false; error: Message };

/** The refusal naming the field `label` names and its range. */
function rangeMessage(bounds: NumberBounds, label: FieldLabel): Message {
	return (texts) => rangeText(bounds, label(texts), texts.common);
}

/** `value` when it lies within `bounds`, else the refusal naming the field. */
export function checkNumber(value: number | null, bounds: NumberBounds, label: FieldLabel): FieldCheck {
	return fitsBounds(value, bounds) ? { ok: true, value } : { ok: false, error: rangeMessage(bounds, label) };
}

/** One number field of a form: its value, its range and its label. */
export interface NumberCheck {
	value: number | null;
	bounds: NumberBounds;
	label: FieldLabel;
}

/**
 * Checks the fields in order; answers the values, or the refusal of the
 * first field that does not fit (the one the user reads first).
 */
export function checkNumbers<K extends string>(
	fields: Readonly<Record<K, NumberCheck>>
): { ok: true; values: Record<K, number> } | { ok: false; field: K; error: Message } {
	const values = {} as Record<K, number>;
	for (const key of Object.keys(fields) as K[]) {
		const { value, bounds, label } = fields[key];
		const read = checkNumber(value, bounds, label);
		if (!read.ok) return { ok: false, field: key, error: read.error };
		values[key] = read.value;
	}
	return { ok: true, values };
}
