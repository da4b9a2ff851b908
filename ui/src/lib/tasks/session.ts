// The store pattern of the task stores: one module-level record per store
// that lives for the page's whole run, read reactively by the views and
// changed by patches, plus a tiny listener list for the "applied" hooks the
// shell wires (log lines, dashboard figures).

import { writable, type Readable } from 'svelte/store';
import { errorText } from '$lib/bridge';
import type { Message } from '$lib/i18n';

export interface Session<T extends object> extends Readable<T> {
	/** The current value, without subscribing. */
	get(): T;
	/** Replaces the named fields; readers are notified once. */
	patch(fields: Partial<T>): void;
	/** Computes the new record from the old one; readers are notified once. */
	update(change: (current: T) => T): void;
}

export function createSession<T extends object>(initial: T): Session<T> {
	let current = initial;
	const store = writable(initial);
	const set = (next: T) => {
		current = next;
		store.set(next);
	};
	return {
		subscribe: store.subscribe,
		get: () => current,
		patch: (fields) => set({ ...current, ...fields }),
		update: (change) => set(change(current))
	};
}

/** Listeners of one kind of news; each registration answers its removal. */
export interface Listeners<T> {
	add(listener: (value: T) => void): () => void;
	notify(value: T): void;
}

export function createListeners<T>(): Listeners<T> {
	const listeners = new Set<(value: T) => void>();
	return {
		add(listener) {
			// A wrapper, so the same function added twice is called twice and removed once per removal.
			const entry = (value: T) => listener(value);
			listeners.add(entry);
			return () => listeners.delete(entry);
		},
		notify(value) {
			for (const listener of [...listeners]) listener(value);
		}
	};
}

/** The keys of `T` that hold a boolean. */
type FlagKey<T> = { [K in keyof T]: T[K] extends boolean ? K : never }[keyof T];

/**
 * One call of a one-shot command for a session with a busy flag and an
 * error line: nothing while `busy` is set; otherwise busy on and the error
 * cleared, the call, then `done` with its answer or the error's text (with
 * `failed`'s fields) on a failure, and busy off whatever happened.
 */
export async function runOneShot<T extends { error: Message }, R>(
	session: Session<T>,
	busy: FlagKey<T>,
	call: () => Promise<R>,
	handlers: { done(result: R): void; failed?: Partial<T> }
): Promise<void> {
	if (session.get()[busy]) return;
	session.patch({ [busy]: true, error: '' } as Partial<T>);
	try {
		handlers.done(await call());
	} catch (error) {
		session.patch({ ...handlers.failed, error: errorText(error) } as Partial<T>);
	} finally {
		session.patch({ [busy]: false } as Partial<T>);
	}
}
