import { describe, expect, it } from 'vitest';
import type { Topology } from '$lib/types';
import { arcWidth, CENTRE, layoutTopology, nodeCaption, nodeRadius, positionOf, type Layout } from './layout';
import { node, star } from './testing';

/** Distance from the centre and angle (radians, clockwise from the right) of a node. */
function polar(layout: Layout, id: string) {
	const at = layout.positions.get(id);
	if (at === undefined) throw new Error(`${id} has no position`);
	const dx = at.x - CENTRE.x;
	const dy = at.y - CENTRE.y;
	return { radius: Math.hypot(dx, dy), angle: Math.atan2(dy, dx) };
}

const UP = -Math.PI / 2;
const DOWN = Math.PI / 2;

describe('layoutTopology', () => {
	it('is empty for an empty graph', () => {
		const layout = layoutTopology({ nodes: [], edges: [] });
		expect(layout.positions.size).toBe(0);
		expect(positionOf(layout, 'x')).toEqual(CENTRE);
	});

	it('puts the gateway in the middle and five hosts on a ring of 140, the first straight above', () => {
		const hosts = ['10.0.0.2', '10.0.0.3', '10.0.0.4', '10.0.0.5', '10.0.0.6'];
		// The gateway is not the first node: the centre is found by its type.
		const graph = star('10.0.0.1', hosts);
		graph.nodes.push(graph.nodes.shift()!);
		const layout = layoutTopology(graph);
		expect(layout.positions.get('10.0.0.1')).toEqual(CENTRE);
		expect(layout.hubs.size).toBe(0);
		hosts.forEach((id, i) => {
			const { radius, angle } = polar(layout, id);
			expect(radius).toBeCloseTo(140, 9);
			expect(angle).toBeCloseTo(Math.atan2(Math.sin(UP + (i * 2 * Math.PI) / 5), Math.cos(UP + (i * 2 * Math.PI) / 5)), 9);
		});
		expect(layout.positions.get('10.0.0.2')).toEqual({ x: 300, y: 60 });
	});

	it('centres the first node when there is no gateway', () => {
		const layout = layoutTopology({ nodes: [node('a'), node('b')], edges: [] });
		expect(layout.positions.get('a')).toEqual(CENTRE);
		expect(polar(layout, 'b')).toEqual({ radius: 140, angle: UP });
	});

	it('gives two subnets two hubs at 88, top and bottom, their hosts on arcs at 152', () => {
		const graph: Topology = {
			nodes: [
				node('gw', { nodeType: 'gateway' }),
				node('net:a', { nodeType: 'network' }),
				node('a1'),
				node('a2'),
				node('a3'),
				node('net:b', { nodeType: 'network' }),
				node('b1')
			],
			edges: [
				{ from: 'gw', to: 'net:a' },
				{ from: 'net:a', to: 'a1' },
				{ from: 'net:a', to: 'a2' },
				{ from: 'net:a', to: 'a3' },
				{ from: 'gw', to: 'net:b' },
				{ from: 'net:b', to: 'b1' }
			]
		};
		const layout = layoutTopology(graph);
		expect([...layout.hubs]).toEqual(['net:a', 'net:b']);
		expect(polar(layout, 'net:a').radius).toBeCloseTo(88, 9);
		expect(polar(layout, 'net:a').angle).toBeCloseTo(UP, 9);
		expect(polar(layout, 'net:b').radius).toBeCloseTo(88, 9);
		expect(polar(layout, 'net:b').angle).toBeCloseTo(DOWN, 9);
		// Three children share an arc of 3 × 0.38 = 1.14 rad centred on the hub's ray.
		const arc = ['a1', 'a2', 'a3'].map((id) => polar(layout, id));
		for (const { radius } of arc) expect(radius).toBeCloseTo(152, 9);
		expect(arc.map(({ angle }) => angle - UP)).toEqual([-0.57, 0, 0.57].map((offset) => expect.closeTo(offset, 9)));
		// A single child sits on the hub's own ray.
		expect(polar(layout, 'b1').radius).toBeCloseTo(152, 9);
		expect(polar(layout, 'b1').angle).toBeCloseTo(DOWN, 9);
	});

	it('places the back end\'s two-subnet graph: the gateway\'s own hosts go to the outer ring', () => {
		const graph: Topology = {
			nodes: [
				node('192.168.1.1', { nodeType: 'gateway' }),
				node('net:4.10.0.0', { label: '10.0.0', nodeType: 'network' }),
				node('10.0.0.5'),
				node('10.0.0.6'),
				node('192.168.1.20')
			],
			edges: [
				{ from: '192.168.1.1', to: 'net:4.10.0.0' },
				{ from: 'net:4.10.0.0', to: '10.0.0.5' },
				{ from: 'net:4.10.0.0', to: '10.0.0.6' },
				{ from: '192.168.1.1', to: '192.168.1.20' }
			]
		};
		const layout = layoutTopology(graph);
		expect([...layout.hubs]).toEqual(['net:4.10.0.0']);
		expect(polar(layout, 'net:4.10.0.0')).toEqual({ radius: expect.closeTo(88, 9), angle: expect.closeTo(UP, 9) });
		// Two children share an arc of 2 × 0.38 = 0.76 rad.
		expect(polar(layout, '10.0.0.5').angle - UP).toBeCloseTo(-0.38, 9);
		expect(polar(layout, '10.0.0.6').angle - UP).toBeCloseTo(0.38, 9);
		// The only node left, on the outer ring, first place: straight up.
		expect(polar(layout, '192.168.1.20')).toEqual({ radius: expect.closeTo(152, 9), angle: expect.closeTo(UP, 9) });
		expect(layout.positions.size).toBe(5);
	});

	it('leaves the centre and other hubs out of a hub\'s arc; a node under two hubs ends under the last', () => {
		const graph: Topology = {
			nodes: [node('gw', { nodeType: 'gateway' }), node('h1'), node('h2'), node('x')],
			edges: [
				{ from: 'h1', to: 'gw' },
				{ from: 'h1', to: 'h2' },
				{ from: 'h1', to: 'x' },
				{ from: 'h2', to: 'x' }
			]
		};
		const layout = layoutTopology(graph);
		expect(layout.positions.get('gw')).toEqual(CENTRE);
		expect(polar(layout, 'h2')).toEqual({ radius: expect.closeTo(88, 9), angle: expect.closeTo(DOWN, 9) });
		expect(polar(layout, 'x')).toEqual({ radius: expect.closeTo(152, 9), angle: expect.closeTo(DOWN, 9) });
	});
});

describe('arcWidth', () => {
	it.each([
		{ count: 1, width: 0.45 },
		{ count: 2, width: 0.76 },
		{ count: 3, width: 1.14 },
		{ count: 6, width: 2.28 },
		{ count: 7, width: 0.75 * Math.PI },
		{ count: 50, width: 0.75 * Math.PI }
	])('$count children: $width rad', ({ count, width }) => {
		expect(arcWidth(count)).toBeCloseTo(width, 9);
	});
});

describe('the look of a node', () => {
	it.each([
		{ label: 'fourteen-chars', caption: 'fourteen-chars' },
		{ label: 'fifteen-chars!!', caption: '10.77.0.10' },
		{ label: '', caption: '' },
		// Counted in characters, not UTF-16 units: 14 emoji still fit.
		{ label: '🖨'.repeat(14), caption: '🖨'.repeat(14) },
		{ label: '打印机'.repeat(5), caption: '10.77.0.10' }
	])('label "$label" is captioned "$caption"', ({ label, caption }) => {
		expect(nodeCaption(node('10.77.0.10', { label }))).toBe(caption);
	});

	it.each([
		{ nodeType: 'gateway', hub: true, radius: 22 },
		{ nodeType: 'network', hub: false, radius: 19 },
		{ nodeType: 'host', hub: true, radius: 19 },
		{ nodeType: 'host', hub: false, radius: 16 }
	])('$nodeType (hub: $hub) has radius $radius', ({ nodeType, hub, radius }) => {
		expect(nodeRadius(node('n', { nodeType }), new Set(hub ? ['n'] : []))).toBe(radius);
	});
});
