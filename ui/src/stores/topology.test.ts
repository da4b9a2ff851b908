import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { topologyLink } from '$lib/scan/links';
import { installFakeShell, type FakeShell } from '$lib/testing/fakeShell';
import { queryOf } from '$lib/oneshot/testing';
import { star } from '$lib/topology/testing';

type Module = typeof import('./topology');

let shell: FakeShell;
let store: Module;
const graph = star('10.77.0.1', ['10.77.0.10', '10.77.0.11']);

beforeEach(async () => {
	vi.resetModules();
	shell = installFakeShell();
	store = await import('./topology');
});

afterEach(() => vi.unstubAllGlobals());

const session = () => get(store.topologySession);

describe('the topology store', () => {
	it('selects the node of the scan view\'s link once the graph is loaded', async () => {
		shell.answer('get_topology', graph);
		await store.openTopology(queryOf(topologyLink('10.77.0.11')));
		expect(session()).toMatchObject({ graph, selectedId: '10.77.0.11', initialized: true, loading: false });
	});

	it('selects the first node when none was chosen', async () => {
		shell.answer('get_topology', graph);
		await store.openTopology(queryOf('/topology'));
		expect(session().selectedId).toBe('10.77.0.1');
	});

	it('loads once; the next visit shows the same picture until Refresh', async () => {
		shell.answer('get_topology', graph);
		await store.openTopology(queryOf('/topology'));
		await store.openTopology(queryOf('/topology?node=10.77.0.10'));
		expect(shell.callsOf('get_topology')).toHaveLength(1);
		expect(session().selectedId).toBe('10.77.0.10');
		await store.loadTopology();
		expect(shell.callsOf('get_topology')).toHaveLength(2);
	});

	it('empties the picture on a failure and tries again on the next visit', async () => {
		shell.answer('get_topology', graph);
		await store.loadTopology();
		shell.fail('get_topology', 'AppState missing');
		await store.loadTopology();
		expect(session()).toMatchObject({ graph: { nodes: [], edges: [] }, initialized: true, loading: false });

		vi.resetModules();
		store = await import('./topology');
		await store.openTopology(queryOf('/topology'));
		expect(session()).toMatchObject({ initialized: false, loading: false });
		shell.answer('get_topology', graph);
		await store.openTopology(queryOf('/topology'));
		expect(session()).toMatchObject({ graph, initialized: true });
	});

	it('ignores Refresh while a load runs', async () => {
		shell.defer('get_topology');
		const first = store.loadTopology();
		expect(session().loading).toBe(true);
		await store.loadTopology();
		expect(shell.callsOf('get_topology')).toHaveLength(1);
		shell.pending('get_topology')[0]?.resolve(graph);
		await first;
		expect(session()).toMatchObject({ loading: false, graph });
	});
});
