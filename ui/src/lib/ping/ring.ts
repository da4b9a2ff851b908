// A fixed-size buffer that forgets its oldest entry when a new one arrives
// and it is full: the per-target chart, history and loss window of the ping
// monitor, whose memory must not grow with the length of a run.

export class RingBuffer<T> {
	readonly capacity: number;
	#items: Array<T | undefined>;
	/** Index of the oldest entry. */
	#start = 0;
	#length = 0;

	/** `capacity` is cut to a whole number of at least 1. */
	constructor(capacity: number) {
		this.capacity = Number.isFinite(capacity) ? Math.max(1, Math.floor(capacity)) : 1;
		this.#items = new Array<T | undefined>(this.capacity);
	}

	get length(): number {
		return this.#length;
	}

	/** Appends `item`; when full, the oldest entry makes room and is answered. */
	push(item: T): T | undefined {
		if (this.#length < this.capacity) {
			this.#items[(this.#start + this.#length) % this.capacity] = item;
			this.#length += 1;
			return undefined;
		}
		const evicted = this.#items[this.#start];
		this.#items[this.#start] = item;
		this.#start = (this.#start + 1) % this.capacity;
		return evicted;
	}

	#at(offset: number): T {
		return this.#items[(this.#start + offset) % this.capacity] as T;
	}

	/** Every entry, oldest first. */
	toArray(): T[] {
		const out: T[] = [];
		for (let i = 0; i < this.#length; i += 1) out.push(this.#at(i));
		return out;
	}

	/** The newest `n` entries, newest first. */
	latest(n: number): T[] {
		return this.latestWhere(n, () => true);
	}

	/** Walking from the newest entry, the first `n` that match, newest first; stops once it has them. */
	latestWhere(n: number, matches: (item: T) => boolean): T[] {
		const out: T[] = [];
		for (let i = this.#length - 1; i >= 0 && out.length < n; i -= 1) {
			const item = this.#at(i);
			if (matches(item)) out.push(item);
		}
		return out;
	}

	/** A buffer of `capacity` holding this one's newest entries (as many as fit). */
	resized(capacity: number): RingBuffer<T> {
		const next = new RingBuffer<T>(capacity);
		for (const item of this.latest(next.capacity).reverse()) next.push(item);
		return next;
	}
}
