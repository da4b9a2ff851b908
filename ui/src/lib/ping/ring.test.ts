import { describe, expect, it } from 'vitest';
import { RingBuffer } from './ring';

function filled(capacity: number, count: number): RingBuffer<number> {
	const ring = new RingBuffer<number>(capacity);
	for (let i = 1; i <= count; i += 1) ring.push(i);
	return ring;
}

describe('RingBuffer', () => {
	it.each([
		[3, 0, []],
		[3, 2, [1, 2]],
		[3, 3, [1, 2, 3]],
		[3, 4, [2, 3, 4]], // the oldest makes room
		[3, 10, [8, 9, 10]], // across several turns of the ring
		[1, 5, [5]]
	])('capacity %d after %d pushes holds %o', (capacity, count, items) => {
		const ring = filled(capacity, count);
		expect(ring.toArray()).toEqual(items);
		expect(ring.length).toBe(items.length);
	});

	it('answers the entry a push overwrote, and nothing while not full', () => {
		const ring = new RingBuffer<string>(2);
		expect([ring.push('a'), ring.push('b'), ring.push('c'), ring.push('d')]).toEqual([undefined, undefined, 'a', 'b']);
	});

	it.each([
		[0, 1],
		[-4, 1],
		[Number.NaN, 1],
		[2.7, 2]
	])('a capacity of %d becomes %d', (asked, capacity) => {
		expect(new RingBuffer(asked).capacity).toBe(capacity);
	});

	it('latest walks from the newest end, at most n', () => {
		const ring = filled(4, 6);
		expect(ring.latest(2)).toEqual([6, 5]);
		expect(ring.latest(10)).toEqual([6, 5, 4, 3]);
		expect(ring.latest(0)).toEqual([]);
	});

	it('latestWhere takes the first n matches from the newest and looks no further', () => {
		const ring = filled(10, 15); // holds 6..15
		const seen: number[] = [];
		const even = ring.latestWhere(2, (item) => {
			seen.push(item);
			return item % 2 === 0;
		});
		expect(even).toEqual([14, 12]);
		expect(seen).toEqual([15, 14, 13, 12]);
		expect(ring.latestWhere(5, (item) => item < 8)).toEqual([7, 6]);
	});

	it('resized keeps the newest entries in order', () => {
		expect(filled(5, 7).resized(3).toArray()).toEqual([5, 6, 7]);
		const grown = filled(3, 5).resized(6);
		grown.push(6);
		expect(grown.toArray()).toEqual([3, 4, 5, 6]);
		expect(grown.capacity).toBe(6);
	});
});
