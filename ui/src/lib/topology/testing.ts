// Graph builders for the topology tests.

import type { Topology, TopologyNode } from '$lib/types';

export function node(id: string, fields: Partial<TopologyNode> = {}): TopologyNode {
	return { id, label: id, nodeType: 'host', status: 'online', services: [], ...fields };
}

/** A gateway with `hosts` hanging off it. */
export function star(gateway: string, hosts: string[]): Topology {
	return {
		nodes: [node(gateway, { nodeType: 'gateway' }), ...hosts.map((id) => node(id))],
		edges: hosts.map((id) => ({ from: gateway, to: id }))
	};
}
