// Closing a drop-down menu on a click anywhere outside it.

import type { Attachment } from 'svelte/attachments';

/**
 * Attachment for the element that holds a menu's button and its list: calls
 * `close` when a click lands outside that element. Clicks on the button
 * itself stay inside, so its own toggle is not undone.
 */
export function closeOnOutsideClick(close: () => void): Attachment<HTMLElement> {
	return (node) => {
		const listener = (event: MouseEvent) => {
			if (event.target instanceof Node && node.contains(event.target)) return;
			close();
		};
		window.addEventListener('click', listener, true);
		return () => window.removeEventListener('click', listener, true);
	};
}

/** Space kept between a menu and its button, and between a menu and the window's edges. */
export const MENU_GAP_PX = 4;
export const MENU_MARGIN_PX = 8;

export interface AnchorBox {
	left: number;
	top: number;
	right: number;
	bottom: number;
}

export interface MenuPlacement {
	left: number;
	top: number;
	/** The menu scrolls beyond this; only smaller than its height in a window too low for it. */
	maxHeight: number;
}

function clamp(value: number, low: number, high: number): number {
	return Math.max(low, Math.min(value, high));
}

/**
 * Where a menu of `menu`'s size goes for a button at `anchor`, in window
 * coordinates, so that it is whole and inside a `view`-sized window: below
 * the button when it fits there, else above it, else wherever it fits best;
 * its right edge under the button's right edge when that keeps it inside,
 * else its left edge under the button's left edge; pushed inside the window
 * in any case.
 */
export function placeMenu(
	anchor: AnchorBox,
	menu: { width: number; height: number },
	view: { width: number; height: number }
): MenuPlacement {
	const lowest = view.height - MENU_MARGIN_PX;
	const rightmost = view.width - MENU_MARGIN_PX;
	const maxHeight = Math.max(lowest - MENU_MARGIN_PX, 0);
	const height = Math.min(menu.height, maxHeight);

	const below = anchor.bottom + MENU_GAP_PX;
	const above = anchor.top - MENU_GAP_PX - height;
	let top: number;
	if (below + height <= lowest) top = below;
	else if (above >= MENU_MARGIN_PX) top = above;
	else top = lowest - anchor.bottom > anchor.top - MENU_MARGIN_PX ? below : above;
	top = clamp(top, MENU_MARGIN_PX, Math.max(lowest - height, MENU_MARGIN_PX));

	const leftwards = anchor.right - menu.width;
	let left = leftwards >= MENU_MARGIN_PX ? leftwards : anchor.left;
	left = clamp(left, MENU_MARGIN_PX, Math.max(rightmost - menu.width, MENU_MARGIN_PX));
	return { left, top, maxHeight };
}

/**
 * Attachment for a menu's list: draws it fixed to the window, outside every
 * scrolling pane that would clip it, placed by `placeMenu` beside the
 * element `anchor` answers, and placed again when the window is resized or
 * anything scrolls.
 */
export function floatingMenu(anchor: () => HTMLElement | null | undefined): Attachment<HTMLElement> {
	return (node) => {
		const place = () => {
			const button = anchor();
			if (!button) return;
			node.style.position = 'fixed';
			node.style.maxHeight = '';
			const size = node.getBoundingClientRect();
			const at = placeMenu(button.getBoundingClientRect(), size, {
				width: document.documentElement.clientWidth,
				height: document.documentElement.clientHeight
			});
			node.style.left = `${at.left}px`;
			node.style.top = `${at.top}px`;
			node.style.right = 'auto';
			node.style.bottom = 'auto';
			node.style.maxHeight = `${at.maxHeight}px`;
			node.style.overflowY = 'auto';
		};
		place();
		window.addEventListener('resize', place);
		window.addEventListener('scroll', place, true);
		return () => {
			window.removeEventListener('resize', place);
			window.removeEventListener('scroll', place, true);
		};
	};
}
