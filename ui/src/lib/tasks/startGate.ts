// Ties a task's events to the start command that created it.
//
// A long-running task may report before its start command has answered, so
// the page sees events of a task id it does not know yet. Each task store
// keeps one gate. While a start is under way the gate holds back the events
// of every id other than the current one; the answer names the new id, whose
// held events are then replayed and the rest dropped. Outside a start only
// the current id's events pass. Every start and every cancel bumps a
// generation, so an answer that arrives after the user stopped or started
// again is recognised as stale instead of adopting a task nobody wants.
//
// The assumption that can fool it: task ids are never reused within a run
// (the back end counts generations upward), so "not the current id" is the
// same as "an old or a newer task".
//
// A stop does not cut a task short at once: the back end may still report
// what it was doing when the stop came (the hop being probed, the last
// sample) and then sends its done event. So a stop from the view lets go of
// the current id but keeps following it until its done event, which is
// dropped (the view already shows the stop). Only its results pass then, the
// kinds held in lists; a slot kind is a latest status (progress, an error)
// and a stopped task has none to show. The next start ends the following, so
// a new run never shows the old one's rows.

/** How a kind of event waits: every event kept, or only the latest. */
export type HoldMode = 'list' | 'slot';

/** What the gate makes of an incoming event's task id. */
export type Verdict = 'apply' | 'hold' | 'drop';

/** The answer of resolveStart: stale, still running, or the store's done word. */
export type StartAnswer = 'stale' | 'running' | (string & {});

/** What resolveStart does with the events it held for the new task. */
export interface Replay<Events extends Record<string, unknown>, Done> {
	/** Runs once the answer is known to be current, before anything is replayed. */
	reset?(): void;
	/** Applies one held event; kinds are replayed in the layout's order, each in arrival order. */
	apply: { [K in keyof Events]: (payload: Events[K]) => void };
	/** Runs after the replay and before a held done event. */
	afterApply?(): void;
	/** Applies the held done event and answers the word resolveStart answers. */
	done(payload: Done): string;
}

interface Held<P> {
	taskId: string;
	payload: P;
}

/** A non-empty task id, or null for anything else. */
function idOf(taskId: unknown): string | null {
	return typeof taskId === 'string' && taskId !== '' ? taskId : null;
}

export class StartGate<Events extends Record<string, unknown>, Done = unknown> {
	#current: string | null = null;
	/** A task stopped from the view whose results still apply until its done event. */
	#stopping: string | null = null;
	#starting = false;
	#generation = 0;
	readonly #layout: { readonly [K in keyof Events]: HoldMode };
	readonly #kinds: Array<keyof Events>;
	#held = new Map<keyof Events, Array<Held<unknown>>>();
	#heldDone: Held<Done> | null = null;

	/** `layout` names every kind of event the store takes; its key order is the replay order. */
	constructor(layout: { readonly [K in keyof Events]: HoldMode }) {
		this.#layout = layout;
		this.#kinds = Object.keys(layout) as Array<keyof Events>;
	}

	get currentTaskId(): string | null {
		return this.#current;
	}

	get starting(): boolean {
		return this.#starting;
	}

	get generation(): number {
		return this.#generation;
	}

	/**
	 * Held while a start is under way and the id is neither empty nor the
	 * current one; applied when it is the current one; dropped otherwise. So
	 * while a new start is under way the previous task's events still apply.
	 */
	classify(taskId: unknown): Verdict {
		const id = idOf(taskId);
		if (this.#starting && id !== null && id !== this.#current) return 'hold';
		if (id !== null && id === this.#current) return 'apply';
		return 'drop';
	}

	/** True when the caller should apply the event now; otherwise it was held or dropped. */
	offer<K extends keyof Events>(kind: K, taskId: unknown, payload: Events[K]): boolean {
		if (this.#isStopping(taskId)) return this.#layout[kind] === 'list';
		const verdict = this.classify(taskId);
		if (verdict === 'hold') {
			const entry = { taskId: taskId as string, payload };
			if (this.#layout[kind] === 'slot') this.#held.set(kind, [entry]);
			else this.#held.set(kind, [...(this.#held.get(kind) ?? []), entry]);
		}
		return verdict === 'apply';
	}

	/** The same for the task's one done event, which has a slot of its own. */
	offerDone(taskId: unknown, payload: Done): boolean {
		if (this.#isStopping(taskId)) {
			this.#stopping = null;
			return false;
		}
		const verdict = this.classify(taskId);
		if (verdict === 'hold') this.#heldDone = { taskId: taskId as string, payload };
		return verdict === 'apply';
	}

	/** For events that are never held back: true only for the current task. */
	isCurrent(taskId: unknown): boolean {
		const id = idOf(taskId);
		return id !== null && id === this.#current;
	}

	/** A start is under way: answers the generation its answer must carry. */
	beginStart(): number {
		this.#generation += 1;
		this.#starting = true;
		this.#stopping = null;
		this.#dropHeld();
		return this.#generation;
	}

	/** The start failed or was overtaken by a stop: a later answer is stale. */
	cancelStart(): void {
		this.#generation += 1;
		this.#starting = false;
		this.#dropHeld();
	}

	/** No current task: its remaining events, its done event included, are dropped. */
	forget(): void {
		this.#current = null;
	}

	/**
	 * The view stops the current task: it is no longer current, but its
	 * results still apply until its done event, which is dropped. Nothing
	 * changes without a current task.
	 */
	stopCurrent(): void {
		if (this.#current !== null) this.#stopping = this.#current;
		this.#current = null;
	}

	/** The id of a task stopped from the view whose done event has not come yet. */
	get stoppingTaskId(): string | null {
		return this.#stopping;
	}

	/** Makes `taskId` current without a start (null forgets). */
	setCurrent(taskId: string | null): void {
		this.#current = taskId;
	}

	/**
	 * The start command answered `taskId` for the start that got `generation`.
	 * A stale answer changes nothing. Otherwise the id becomes current, its
	 * held events are replayed and the others dropped; a held done event is
	 * applied last and its word answered, else "running".
	 */
	resolveStart(taskId: string, generation: number, replay: Replay<Events, Done>): StartAnswer {
		if (generation !== this.#generation) return 'stale';
		this.#starting = false;
		this.#current = taskId;
		const held = this.#held;
		const heldDone = this.#heldDone;
		this.#dropHeld();
		replay.reset?.();
		for (const kind of this.#kinds) {
			const apply = replay.apply[kind];
			for (const entry of held.get(kind) ?? []) {
				if (entry.taskId === taskId) apply(entry.payload as Events[typeof kind]);
			}
		}
		replay.afterApply?.();
		if (heldDone !== null && heldDone.taskId === taskId) return replay.done(heldDone.payload);
		return 'running';
	}

	#isStopping(taskId: unknown): boolean {
		const id = idOf(taskId);
		return id !== null && id === this.#stopping;
	}

	#dropHeld(): void {
		this.#held = new Map();
		this.#heldDone = null;
	}
}
