// Which rows of a long table are drawn: those in the scrolled view and a
// margin either side. A scan of a thousand hosts would otherwise lay out a
// thousand rows on every update of the list; drawn this way it lays out a
// few dozen, and blank space of the height of the others keeps the scroll
// bar true.

/** Rows drawn above and below the view, so a quick scroll shows no gap. */
export const ROW_OVERSCAN = 40;
/** The height of a row before one has been measured (CSS pixels). */
export const FALLBACK_ROW_PX = 33;

export interface RowWindow {
	/** The first row drawn. */
	start: number;
	/** One past the last row drawn. */
	end: number;
}

/**
 * The rows to draw of `count` rows of `rowPx` each, when the list's top is
 * `scrollTop` pixels above the view's and the view is `viewPx` high.
 */
export function rowWindow(count: number, scrollTop: number, viewPx: number, rowPx: number, overscan = ROW_OVERSCAN): RowWindow {
	const height = rowPx > 0 ? rowPx : FALLBACK_ROW_PX;
	const first = Math.floor(Math.max(0, scrollTop) / height);
	const shown = Math.ceil(Math.max(0, viewPx) / height) + 1;
	const start = Math.max(0, Math.min(count, first - overscan));
	const end = Math.max(start, Math.min(count, first + shown + overscan));
	return { start, end };
}
