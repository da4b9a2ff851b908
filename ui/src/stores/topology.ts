// The topology view's state. It is module-level: the picture drawn once is
// shown again on the next visit without asking the back end, until Refresh.

import { get, writable } from 'svelte/store';
import { getTopology } from '$lib/bridge';
import type { Topology } from '$lib/types';

export interface TopologySession {
	graph: Topology;
	selectedId: string | null;
	loading: boolean;
	/** Set by the first successful load. */
	initialized: boolean;
}

const emptyGraph = (): Topology => ({ nodes: [], edges: [] });

export const topologySession = writable<TopologySession>({
	graph: emptyGraph(),
	selectedId: null,
	loading: false,
	initialized: false
});

export function selectNode(id: string | null): void {
	topologySession.update((session) => ({ ...session, selectedId: id }));
}

export async function loadTopology(): Promise<void> {
	if (get(topologySession).loading) return;
	topologySession.update((session) => ({ ...session, loading: true }));
	try {
		const graph = await getTopology();
		topologySession.update((session) => ({
			...session,
			graph,
			initialized: true,
			selectedId: session.selectedId ?? graph.nodes[0]?.id ?? null
		}));
	} catch {
		// An empty picture says "run a scan first"; the next visit tries again.
		topologySession.update((session) => ({ ...session, graph: emptyGraph() }));
	} finally {
		topologySession.update((session) => ({ ...session, loading: false }));
	}
}

/** On entering the view: select the node the query names, and load unless loaded before. */
export async function openTopology(query: URLSearchParams): Promise<void> {
	const node = query.get('node');
	if (node !== null && node !== '') selectNode(node);
	if (!get(topologySession).initialized) await loadTopology();
}
