import { describe, expect, it } from 'vitest';
import { pressMovesWindow } from './drag';

// A minimal element tree: each node knows its attributes and its parent.
interface Node {
	attributes: string[];
	parent: Node | null;
}

function element(node: Node): Element {
	return {
		closest(selector: string) {
			const attribute = selector.slice(1, -1);
			for (let at: Node | null = node; at !== null; at = at.parent) if (at.attributes.includes(attribute)) return element(at);
			return null;
		}
	} as unknown as Element;
}

const bar: Node = { attributes: ['data-drag-region'], parent: null };
const buttons: Node = { attributes: ['data-no-drag'], parent: bar };
const button: Node = { attributes: [], parent: buttons };
const filler: Node = { attributes: ['data-drag-region'], parent: bar };
const outside: Node = { attributes: [], parent: null };

describe('pressMovesWindow', () => {
	it.each([
		{ name: 'a left press on the bar', node: bar, button: 0, moves: true },
		{ name: 'a left press on the empty middle', node: filler, button: 0, moves: true },
		{ name: 'a press on a button of a group', node: button, button: 0, moves: false },
		{ name: 'a right press on the bar', node: bar, button: 2, moves: false },
		{ name: 'a press outside any drag region', node: outside, button: 0, moves: false }
	])('$name: $moves', ({ node, button: pressed, moves }) => {
		expect(pressMovesWindow(element(node), pressed)).toBe(moves);
	});
});
