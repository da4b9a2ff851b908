import { describe, expect, it } from 'vitest';
import { listRows, type ListRow } from './rows';
import { createTargetState, recordSample, summaryOf, type PingTargetState } from './stats';
import { pingUpdate } from './testing';
import type { PingUpdate } from '$lib/types';

// A small monitor: the targets' statistics and last samples, fed like the store feeds them.
function monitor(targets: string[]) {
	const states = new Map<string, PingTargetState>();
	const updates: Record<string, PingUpdate> = {};
	let seq = 0;
	const feed = (target: string, rttMs: number | null) => {
		const update = pingUpdate(target, rttMs, { seq: ++seq });
		let state = states.get(target);
		if (state === undefined) states.set(target, (state = createTargetState(600)));
		recordSample(state, update, seq);
		updates[target] = update;
	};
	let shown = new Map<string, ListRow>();
	const rows = (label = 'loss') => {
		const next = listRows(targets, updates, (target) => summaryOf(states.get(target)), label, shown);
		shown = new Map(next.map((row) => [row.target, row]));
		return next;
	};
	return { feed, rows, updates };
}

describe('the target list rows', () => {
	it('show the last RTT and the loss, a dash for both before any sample', () => {
		const { feed, rows } = monitor(['a', 'b']);
		feed('a', 12.34);
		feed('a', null);
		expect(rows()).toEqual([
			{ target: 'a', rtt: '—', loss: '· loss 50% (1)', bad: true },
			{ target: 'b', rtt: '—', loss: '—', bad: false }
		]);
		feed('a', 3);
		expect(rows()[0]).toEqual({ target: 'a', rtt: '3.0 ms', loss: '· loss 33.3% (1)', bad: true });
	});

	it('hand back the shown row of a target whose texts did not change, and a new one for every change', () => {
		const { feed, rows } = monitor(['a', 'b', 'c']);
		feed('a', 5);
		feed('b', 5);
		const first = rows();
		// Same RTT text and no loss for a: its texts are unchanged although a sample came.
		feed('a', 5);
		// b lost one: its texts change.
		feed('b', null);
		const second = rows();
		expect(second[0]).toBe(first[0]);
		expect(second[1]).not.toBe(first[1]);
		expect(second[1]).toMatchObject({ rtt: '—', loss: '· loss 50% (1)', bad: true });
		expect(second[2]).toBe(first[2]);
		// Another language changes every row that shows a loss text, and no other.
		const third = rows('丢包');
		expect(third[0]).not.toBe(second[0]);
		expect(third[0]?.loss).toBe('· 丢包 0% (0)');
		expect(third[2]).toBe(second[2]);
	});

	it('follow the list: a new order keeps the rows, a new target gets its own', () => {
		const targets = ['a', 'b'];
		const { feed, rows } = monitor(targets);
		feed('a', 1);
		const [a, b] = rows();
		targets.reverse();
		targets.push('c');
		const next = rows();
		expect(next.map((row) => row.target)).toEqual(['b', 'a', 'c']);
		expect(next[0]).toBe(b);
		expect(next[1]).toBe(a);
		expect(next[2]).toEqual({ target: 'c', rtt: '—', loss: '—', bad: false });
	});
});
