import { describe, expect, it } from 'vitest';
import { pushRecent, RECENT_MAX } from './recent';

interface Entry {
	key: string;
	n: number;
}
const same = (a: Entry, b: Entry) => a.key === b.key;

describe('pushRecent', () => {
	it('puts the new entry first and drops the older one of the same question', () => {
		const list = [{ key: 'b', n: 2 }, { key: 'a', n: 1 }];
		expect(pushRecent(list, { key: 'a', n: 3 }, same)).toEqual([{ key: 'a', n: 3 }, { key: 'b', n: 2 }]);
		expect(list).toHaveLength(2);
	});

	it(`keeps at most ${RECENT_MAX}, dropping the oldest`, () => {
		let list: Entry[] = [];
		for (let n = 1; n <= RECENT_MAX + 1; n += 1) list = pushRecent(list, { key: `k${n}`, n }, same);
		expect(list).toHaveLength(RECENT_MAX);
		expect(list[0]?.n).toBe(RECENT_MAX + 1);
		expect(list.at(-1)?.n).toBe(2);
	});
});
