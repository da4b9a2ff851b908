import { describe, expect, it } from 'vitest';
import { dictionaries } from '$lib/i18n';
import { worded } from '$lib/testing/messages';
import { checkNumber, checkNumbers, U32_MAX, type NumberBounds } from './numbers';

const english = dictionaries['en-US'];
const timeoutMs: NumberBounds = { min: 500, whole: true };
const capMb: NumberBounds = { min: 1, max: 64, whole: false };
const timeoutSecs: NumberBounds = { min: 3, max: 120, whole: true };

const atLeast500 = 'Timeout: enter a whole number of at least 500';
const cap1to64 = 'Cap: enter a number from 1 to 64';
const whole3to120 = 'Timeout: enter a whole number from 3 to 120';

// What a number input hands the form: the number typed, or null when it is
// emptied or holds nothing the input reads as a number.
describe('checkNumber', () => {
	it.each<{ value: number | null; bounds: NumberBounds; field: string; out: number | string }>([
		{ value: 8000, bounds: timeoutMs, field: 'Timeout', out: 8000 },
		{ value: 500, bounds: timeoutMs, field: 'Timeout', out: 500 },
		// An emptied field: refused, never sent as null or 0.
		{ value: null, bounds: timeoutMs, field: 'Timeout', out: atLeast500 },
		{ value: null, bounds: capMb, field: 'Cap', out: cap1to64 },
		{ value: 499, bounds: timeoutMs, field: 'Timeout', out: atLeast500 },
		{ value: 500.5, bounds: timeoutMs, field: 'Timeout', out: atLeast500 },
		{ value: U32_MAX, bounds: timeoutMs, field: 'Timeout', out: U32_MAX },
		{ value: U32_MAX + 1, bounds: timeoutMs, field: 'Timeout', out: atLeast500 },
		{ value: 1.5, bounds: capMb, field: 'Cap', out: 1.5 },
		{ value: 64, bounds: capMb, field: 'Cap', out: 64 },
		{ value: 64.01, bounds: capMb, field: 'Cap', out: cap1to64 },
		{ value: 0.5, bounds: capMb, field: 'Cap', out: cap1to64 },
		{ value: Infinity, bounds: capMb, field: 'Cap', out: cap1to64 },
		{ value: NaN, bounds: capMb, field: 'Cap', out: cap1to64 },
		{ value: 3, bounds: timeoutSecs, field: 'Timeout', out: 3 },
		{ value: 121, bounds: timeoutSecs, field: 'Timeout', out: whole3to120 },
		{ value: 2.9, bounds: timeoutSecs, field: 'Timeout', out: whole3to120 },
		{ value: 1e1, bounds: timeoutSecs, field: 'Timeout', out: 10 }
	])('$value in $bounds.min..$bounds.max → $out', ({ value, bounds, field, out }) => {
		const read = checkNumber(value, bounds, () => field);
		expect(worded(read, english)).toEqual(typeof out === 'number' ? { ok: true, value: out } : { ok: false, error: out });
	});

	it('names the field in the language shown', () => {
		const chinese = dictionaries['zh-CN'];
		const read = checkNumber(null, timeoutSecs, () => '超时 (秒)');
		expect(worded(read, chinese)).toEqual({ ok: false, error: '超时 (秒)：请填写 3 到 120 之间的整数' });
	});
});

describe('checkNumbers', () => {
	const hops: NumberBounds = { min: 1, max: 64, whole: true };
	const interval: NumberBounds = { min: 1, whole: true };

	it.each<{ maxHops: number | null; intervalSecs: number | null; out: object }>([
		{ maxHops: 30, intervalSecs: 2, out: { ok: true, values: { maxHops: 30, intervalSecs: 2 } } },
		// The first field that does not fit is named, the one the user reads first.
		{ maxHops: 65, intervalSecs: null, out: { ok: false, field: 'maxHops', error: 'Max hops: enter a whole number from 1 to 64' } },
		{ maxHops: 64, intervalSecs: 0, out: { ok: false, field: 'intervalSecs', error: 'Interval: enter a whole number of at least 1' } },
		// A value the decoder would refuse (beyond u32) is refused by the form.
		{ maxHops: 1, intervalSecs: U32_MAX + 1, out: { ok: false, field: 'intervalSecs', error: 'Interval: enter a whole number of at least 1' } }
	])('$maxHops hops every $intervalSecs s', ({ maxHops, intervalSecs, out }) => {
		const read = checkNumbers({
			maxHops: { value: maxHops, bounds: hops, label: () => 'Max hops' },
			intervalSecs: { value: intervalSecs, bounds: interval, label: () => 'Interval' }
		});
		expect(worded(read, english)).toEqual(out);
	});
});
