import { describe, expect, it } from 'vitest';
import { MENU_GAP_PX as GAP, MENU_MARGIN_PX as MARGIN, placeMenu } from './menu';

const smallest = { width: 960, height: 600 };
const menu = { width: 180, height: 150 };

function button(left: number, top: number, width = 80, height = 30) {
	return { left, top, right: left + width, bottom: top + height };
}

describe('placeMenu', () => {
	it.each([
		// The host detail's More button near the pane's bottom right: above, leftwards.
		{ name: 'bottom right', anchor: button(860, 540), at: { left: 940 - 180, top: 540 - GAP - 150 } },
		{ name: 'top right', anchor: button(860, 60), at: { left: 940 - 180, top: 90 + GAP } },
		// Leftwards would leave the window: rightwards from the button's left edge.
		{ name: 'left edge', anchor: button(10, 60), at: { left: 10, top: 90 + GAP } },
		// Too low for below and too high for above: pushed inside the window.
		{ name: 'middle of a low window', anchor: button(400, 20), view: { width: 960, height: 200 }, at: { left: 480 - 180, top: 200 - MARGIN - 150 } },
		// A button partly outside the window on the right still gets a whole menu.
		{ name: 'button past the right edge', anchor: button(1000, 100), at: { left: 960 - MARGIN - 180, top: 130 + GAP } }
	])('$name', ({ anchor, view, at }) => {
		const placed = placeMenu(anchor, menu, view ?? smallest);
		expect({ left: placed.left, top: placed.top }).toEqual(at);
	});

	it('keeps the whole menu inside the window wherever the button is', () => {
		for (const view of [smallest, { width: 1200, height: 720 }, { width: 1400, height: 900 }]) {
			for (let x = -50; x <= view.width + 50; x += 37) {
				for (let y = -20; y <= view.height + 20; y += 23) {
					const placed = placeMenu(button(x, y), menu, view);
					const height = Math.min(menu.height, placed.maxHeight);
					expect(placed.left).toBeGreaterThanOrEqual(MARGIN);
					expect(placed.left + menu.width).toBeLessThanOrEqual(view.width - MARGIN);
					expect(placed.top).toBeGreaterThanOrEqual(MARGIN);
					expect(placed.top + height).toBeLessThanOrEqual(view.height - MARGIN);
					expect(height).toBe(menu.height); // these windows hold the menu whole
				}
			}
		}
	});

	it('a window lower than the menu lets it scroll within the window', () => {
		const placed = placeMenu(button(400, 40), menu, { width: 960, height: 100 });
		expect(placed).toEqual({ left: 480 - 180, top: MARGIN, maxHeight: 100 - 2 * MARGIN });
	});
});
