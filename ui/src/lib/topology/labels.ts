// The texts of the topology picture and its detail panel, and the box that
// shows a pointed node's full name.
//
// On a crowded ring (a /24 puts well over a hundred hosts on one circle) the
// captions overlap and long labels are replaced by the id, so the node under
// the pointer or the keyboard focus gets a card with its full label and
// address, drawn above everything else. Labels are host names from the
// network, shown with their hidden controls made visible.

import { visibleText } from '$lib/display';
import type { Dictionary } from '$lib/i18n';
import type { TopologyNode } from '$lib/types';
import { VIEW_WIDTH, type Point } from './layout';

/** The card's text metrics in px: 11 px monospace advances about 6.7 px a character, a wide (CJK) one 11. */
const CHAR_WIDTH = 6.7;
const WIDE_CHAR_WIDTH = 11;
const CARD_PADDING = 6;
const CARD_HEIGHT = 20;
/** Gap between the node's circle and the card, in px. */
const CARD_GAP = 6;
/** Distance kept from the canvas edges, in px. */
const CARD_MARGIN = 2;

/** The node's full label and address: "core-switch · 10.0.0.2", or the address alone when the label is it. */
export function nodeFullText(node: TopologyNode): string {
	const label = visibleText(node.label);
	return label === '' || node.label === node.id ? node.id : `${label} · ${node.id}`;
}

/** The node's status in the user's language (the graph carries "online" or "offline"). */
export function nodeStatusText(status: string, texts: Dictionary): string {
	return status === 'online' ? texts.probe.online : texts.probe.offline;
}

const isWide = (char: string) => /[\u1100-\u115F\u2E80-\uA4CF\uAC00-\uD7A3\uF900-\uFAFF\uFE30-\uFE4F\uFF00-\uFF60\uFFE0-\uFFE6]/u.test(char);

/** The estimated width of `text` in the card's font, in px. */
export function textWidth(text: string): number {
	return [...text].reduce((sum, char) => sum + (isWide(char) ? WIDE_CHAR_WIDTH : CHAR_WIDTH), 0);
}

export interface CardBox {
	x: number;
	y: number;
	width: number;
	height: number;
	/** Where the text's middle and baseline go. */
	textX: number;
	textY: number;
}

/**
 * The card above a node of `radius` at `at` (below it when there is no room
 * above), kept inside the canvas; a text wider than the canvas is left to
 * overflow on the right.
 */
export function cardBox(at: Point, radius: number, text: string): CardBox {
	const width = Math.min(textWidth(text) + 2 * CARD_PADDING, VIEW_WIDTH - 2 * CARD_MARGIN);
	const above = at.y - radius - CARD_GAP - CARD_HEIGHT;
	const y = above >= CARD_MARGIN ? above : at.y + radius + CARD_GAP;
	const x = Math.max(CARD_MARGIN, Math.min(at.x - width / 2, VIEW_WIDTH - CARD_MARGIN - width));
	return { x, y, width, height: CARD_HEIGHT, textX: x + width / 2, textY: y + CARD_HEIGHT / 2 + 4 };
}
