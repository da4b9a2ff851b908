// Where the topology picture puts each node: a radial layout around the
// gateway on a fixed 600 × 400 canvas.
//
// The centre is the first gateway node (else the first node). The other
// nodes that have children are hubs: they sit on an inner ring, each with
// its children fanned out on an arc just outside it, centred on the hub's
// own ray. Without hubs every other node sits on one ring. Whatever is left
// (a node that is nobody's child, or the child of the centre itself in a
// graph with hubs) goes on an outer ring. Angles are in radians, 0 pointing
// right and growing clockwise on screen, so -π/2 is straight up.
//
// The rings' radii are fractions of R = min(width, height); a graph bigger
// than a few dozen nodes crowds its rings, which the picture accepts.

import { visibleText } from '$lib/display';
import type { Topology, TopologyNode } from '$lib/types';

export const VIEW_WIDTH = 600;
export const VIEW_HEIGHT = 400;
export const CENTRE = { x: VIEW_WIDTH / 2, y: VIEW_HEIGHT / 2 };
const R = Math.min(VIEW_WIDTH, VIEW_HEIGHT);

/** Ring of the plain layout (no hubs). */
export const RING_RADIUS = 0.35 * R;
/** Ring of the hubs. */
export const HUB_RADIUS = 0.22 * R;
/** Arcs of the hubs' children. */
export const CHILD_RADIUS = 0.22 * R + 0.16 * R;
/** Ring of the nodes left over once hubs and their children are placed. */
export const REST_RADIUS = 0.38 * R;

/** Bounds of a hub's arc, in radians: per child, at least, at most. */
const ARC_PER_CHILD = 0.38;
const ARC_MIN = 0.45;
const ARC_MAX = 0.75 * Math.PI;

/** Node circle radii in px. */
export const GATEWAY_NODE_RADIUS = 22;
export const HUB_NODE_RADIUS = 19;
export const NODE_RADIUS = 16;
/** The caption's distance below the node's centre, in px. */
export const CAPTION_OFFSET = 32;
/** A longer label is replaced by the node's id under the node. */
export const CAPTION_MAX_CHARS = 14;

export interface Point {
	x: number;
	y: number;
}

export interface Layout {
	positions: Map<string, Point>;
	hubs: Set<string>;
}

const ringAngle = (i: number, n: number) => (i / n) * 2 * Math.PI - Math.PI / 2;
const polar = (radius: number, angle: number): Point => ({
	x: CENTRE.x + radius * Math.cos(angle),
	y: CENTRE.y + radius * Math.sin(angle)
});

/** The width of the arc that a hub's `count` children share. */
export function arcWidth(count: number): number {
	return Math.min(ARC_MAX, Math.max(ARC_MIN, ARC_PER_CHILD * count));
}

export function layoutTopology(graph: Topology): Layout {
	const positions = new Map<string, Point>();
	const hubs = new Set<string>();
	const { nodes } = graph;
	const centreNode = nodes.find((node) => node.nodeType === 'gateway') ?? nodes[0];
	if (centreNode === undefined) return { positions, hubs };

	const centre = centreNode.id;
	positions.set(centre, { ...CENTRE });

	const children = new Map<string, string[]>();
	for (const edge of graph.edges) {
		const list = children.get(edge.from) ?? [];
		list.push(edge.to);
		children.set(edge.from, list);
	}
	for (const node of nodes) if (node.id !== centre && (children.get(node.id)?.length ?? 0) > 0) hubs.add(node.id);

	if (hubs.size === 0) {
		const others = nodes.filter((node) => node.id !== centre);
		others.forEach((node, i) => positions.set(node.id, polar(RING_RADIUS, ringAngle(i, others.length))));
		return { positions, hubs };
	}

	[...hubs].forEach((hub, i) => {
		const angle = ringAngle(i, hubs.size);
		positions.set(hub, polar(HUB_RADIUS, angle));
		const fan = (children.get(hub) ?? []).filter((id) => id !== centre && !hubs.has(id));
		const arc = arcWidth(fan.length);
		fan.forEach((child, j) => {
			const childAngle = fan.length === 1 ? angle : angle - arc / 2 + (arc * j) / (fan.length - 1);
			positions.set(child, polar(CHILD_RADIUS, childAngle));
		});
	});

	const rest = nodes.filter((node) => !positions.has(node.id));
	rest.forEach((node, i) => positions.set(node.id, polar(REST_RADIUS, ringAngle(i, rest.length))));
	return { positions, hubs };
}

/** A node's place, or the centre for one the layout left out. */
export function positionOf(layout: Layout, id: string): Point {
	return layout.positions.get(id) ?? { ...CENTRE };
}

export function nodeRadius(node: TopologyNode, hubs: ReadonlySet<string>): number {
	if (node.nodeType === 'gateway') return GATEWAY_NODE_RADIUS;
	if (node.nodeType === 'network' || hubs.has(node.id)) return HUB_NODE_RADIUS;
	return NODE_RADIUS;
}

/** The text under a node: its label (hidden controls made visible), or its id when the label is too long to fit. */
export function nodeCaption(node: TopologyNode): string {
	// Counted in code points, so a name in CJK or with an emoji is not cut early.
	return [...node.label].length > CAPTION_MAX_CHARS ? node.id : visibleText(node.label);
}

/**
 * The nodes in drawing order: as listed, the selected one last, so that on a
 * crowded ring it is drawn above the neighbours that overlap it.
 */
export function drawOrder<T extends { node: TopologyNode }>(drawn: readonly T[], selectedId: string | null): T[] {
	const index = drawn.findIndex((entry) => entry.node.id === selectedId);
	if (index < 0) return [...drawn];
	return [...drawn.slice(0, index), ...drawn.slice(index + 1), drawn[index] as T];
}

/** Outline colours: online, anything else. */
export const ONLINE_STROKE = '#22c55e';
export const OFFLINE_STROKE = '#6b7280';

export const nodeStroke = (node: TopologyNode) => (node.status === 'online' ? ONLINE_STROKE : OFFLINE_STROKE);
