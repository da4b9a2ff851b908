import { describe, expect, it } from 'vitest';
import { dictionaries } from '$lib/i18n';
import { cardBox, nodeFullText, nodeStatusText, textWidth } from './labels';
import { VIEW_WIDTH, drawOrder, layoutTopology, positionOf } from './layout';
import { node, star } from './testing';

describe('drawOrder', () => {
	const drawn = ['a', 'b', 'c', 'd'].map((id) => ({ node: node(id) }));
	const ids = (list: { node: { id: string } }[]) => list.map((entry) => entry.node.id);

	it.each([
		{ selected: 'b', order: ['a', 'c', 'd', 'b'] },
		{ selected: 'd', order: ['a', 'b', 'c', 'd'] },
		{ selected: 'a', order: ['b', 'c', 'd', 'a'] },
		{ selected: null, order: ['a', 'b', 'c', 'd'] },
		{ selected: 'gone', order: ['a', 'b', 'c', 'd'] }
	])('selected $selected', ({ selected, order }) => {
		expect(ids(drawOrder(drawn, selected))).toEqual(order);
	});

	it('draws the selected node of a crowded /24 ring above the neighbour that overlaps it', () => {
		const hosts = Array.from({ length: 134 }, (_, i) => `10.20.0.${i + 2}`);
		const graph = star('10.20.0.1', hosts);
		const layout = layoutTopology(graph);
		const selected = '10.20.0.40';
		const next = '10.20.0.41';
		const a = positionOf(layout, selected);
		const b = positionOf(layout, next);
		// The ring is crowded: the two circles (radius 16) overlap.
		expect(Math.hypot(a.x - b.x, a.y - b.y)).toBeLessThan(32);
		const order = ids(drawOrder(graph.nodes.map((n) => ({ node: n })), selected));
		expect(order.indexOf(selected)).toBeGreaterThan(order.indexOf(next));
		expect(order).toHaveLength(135);
	});
});

describe('the pointed node card', () => {
	it('reads the full label and the address', () => {
		expect(nodeFullText(node('10.0.0.2', { label: 'a-very-long-switch-name.lan' }))).toBe('a-very-long-switch-name.lan · 10.0.0.2');
		expect(nodeFullText(node('10.0.0.2'))).toBe('10.0.0.2');
		expect(nodeFullText(node('10.0.0.2', { label: '' }))).toBe('10.0.0.2');
	});

	it.each([
		{ at: { x: 300, y: 200 }, text: 'core · 10.0.0.1' },
		{ at: { x: 4, y: 200 }, text: 'left-edge-host.lan · 10.0.0.3' },
		{ at: { x: 596, y: 200 }, text: 'right-edge-host.lan · 10.0.0.4' },
		{ at: { x: 300, y: 10 }, text: 'top · 10.0.0.5' },
		{ at: { x: 300, y: 200 }, text: '很长的主机名字'.repeat(20) }
	])('stays on the canvas at $at.x,$at.y', ({ at, text }) => {
		const box = cardBox(at, 16, text);
		expect(box.x).toBeGreaterThanOrEqual(0);
		expect(box.x + box.width).toBeLessThanOrEqual(VIEW_WIDTH);
		expect(box.y).toBeGreaterThanOrEqual(0);
		// Never over the node's own circle.
		expect(box.y + box.height <= at.y - 16 || box.y >= at.y + 16).toBe(true);
	});

	it('is wide enough for its text, counting wide characters double', () => {
		expect(cardBox({ x: 300, y: 200 }, 16, 'abcd').width).toBeGreaterThan(textWidth('abcd'));
		expect(textWidth('路由')).toBeGreaterThan(textWidth('ab') * 1.5);
	});
});

describe('nodeStatusText', () => {
	it.each([
		{ status: 'online', en: 'Online', zh: '在线' },
		{ status: 'offline', en: 'Offline', zh: '离线' },
		{ status: 'unknown', en: 'Offline', zh: '离线' }
	])('$status', ({ status, en, zh }) => {
		expect(nodeStatusText(status, dictionaries['en-US'])).toBe(en);
		expect(nodeStatusText(status, dictionaries['zh-CN'])).toBe(zh);
	});
});
