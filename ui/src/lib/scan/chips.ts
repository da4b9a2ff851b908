// The label of a recent-range chip.
//
// A recent range can be a long comma list (sixty addresses make a chip a
// thousand pixels wide), so a chip shows its start and the whole text on
// hover; a click still fills in the whole range.

/** Characters a chip shows, the ellipsis included. */
export const CHIP_MAX_CHARS = 28;

const ELLIPSIS = '…';

/** `range` as a chip shows it: unchanged when short, else cut with an ellipsis. */
export function chipLabel(range: string, max: number = CHIP_MAX_CHARS): string {
	// By code points, so a cut never splits a surrogate pair.
	const chars = Array.from(range);
	if (chars.length <= max) return range;
	return chars.slice(0, Math.max(max - 1, 0)).join('').trimEnd() + ELLIPSIS;
}
