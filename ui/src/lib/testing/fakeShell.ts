// A recording stand-in for the desktop shell, for unit tests: every command
// is recorded, answered by a rule the test sets (null by default), and events
// are delivered to the handlers the page subscribed, the way the shell's
// script delivers them ({event, payload}).

import { vi } from 'vitest';
import type { ShellBridge, ShellEvent } from '../bridge';

export interface Call {
	cmd: string;
	args: unknown;
}

type Answer = { ok: true; value: unknown | ((args: unknown) => unknown) } | { ok: false; text: string };

export interface Deferred {
	resolve(value: unknown): void;
	reject(text: string): void;
}

export class FakeShell {
	readonly calls: Call[] = [];
	/** Event names in the order they were subscribed. */
	readonly listened: string[] = [];
	readonly #answers = new Map<string, Answer>();
	readonly #deferred = new Map<string, Deferred[]>();
	readonly #handlers = new Map<string, Set<(event: ShellEvent<unknown>) => void>>();
	readonly #refusedListens = new Set<string>();

	/** Answers `cmd` with `value`, or with what `value(args)` gives. */
	answer(cmd: string, value: unknown | ((args: unknown) => unknown)): this {
		this.#answers.set(cmd, { ok: true, value });
		return this;
	}

	/** Rejects `cmd` with the error text. */
	fail(cmd: string, text: string): this {
		this.#answers.set(cmd, { ok: false, text });
		return this;
	}

	/** Keeps every later call of `cmd` pending until the test settles it through `pending(cmd)`. */
	defer(cmd: string): this {
		this.#deferred.set(cmd, []);
		return this;
	}

	/** The pending calls of a deferred command, oldest first. */
	pending(cmd: string): Deferred[] {
		return this.#deferred.get(cmd) ?? [];
	}

	/** Makes subscribing to `event` fail. */
	refuseListen(event: string): this {
		this.#refusedListens.add(event);
		return this;
	}

	/** The calls of one command, in order. */
	callsOf(cmd: string): Call[] {
		return this.calls.filter((call) => call.cmd === cmd);
	}

	/** Delivers an event to every current handler of its name. */
	emit(event: string, payload: unknown): void {
		for (const handler of [...(this.#handlers.get(event) ?? [])]) handler({ event, payload });
	}

	readonly bridge: ShellBridge = {
		invoke: (cmd, args) => this.#invoke(cmd, args),
		listen: (event, handler) => {
			if (this.#refusedListens.has(event)) return Promise.reject(`cannot listen to ${event}`);
			this.listened.push(event);
			const handlers = this.#handlers.get(event) ?? new Set();
			handlers.add(handler);
			this.#handlers.set(event, handlers);
			return Promise.resolve(() => handlers.delete(handler));
		},
		version: () => this.#invoke('plugin:app|version', undefined) as Promise<string>,
		window: {
			minimize: () => this.#invoke('plugin:window|minimize', undefined) as Promise<void>,
			maximize: () => this.#invoke('plugin:window|maximize', undefined) as Promise<void>,
			unmaximize: () => this.#invoke('plugin:window|unmaximize', undefined) as Promise<void>,
			toggleMaximize: () => this.#invoke('plugin:window|toggle_maximize', undefined) as Promise<void>,
			isMaximized: () => this.#invoke('plugin:window|is_maximized', undefined) as Promise<boolean>,
			isVisible: () => this.#invoke('plugin:window|is_visible', undefined) as Promise<boolean>,
			close: () => this.#invoke('plugin:window|close', undefined) as Promise<void>,
			startDragging: () => this.#invoke('plugin:window|start_dragging', undefined) as Promise<void>,
			show: () => this.#invoke('plugin:window|show', undefined) as Promise<void>,
			hide: () => this.#invoke('plugin:window|hide', undefined) as Promise<void>,
			setFocus: () => this.#invoke('plugin:window|set_focus', undefined) as Promise<void>,
			setBackgroundColor: (color) =>
				this.#invoke('plugin:window|set_background_color', { color }) as Promise<void>
		}
	};

	#invoke(cmd: string, args: unknown): Promise<unknown> {
		this.calls.push({ cmd, args });
		const deferred = this.#deferred.get(cmd);
		if (deferred) {
			return new Promise((resolve, reject) => deferred.push({ resolve, reject }));
		}
		const answer = this.#answers.get(cmd);
		if (answer === undefined) return Promise.resolve(null);
		if (!answer.ok) return Promise.reject(answer.text);
		return Promise.resolve(typeof answer.value === 'function' ? answer.value(args) : answer.value);
	}
}

/**
 * Puts a fresh fake in place of the shell. `page` adds other properties of
 * `window` the code under test reads (matchMedia, addEventListener…).
 * Undo with `vi.unstubAllGlobals()`.
 */
export function installFakeShell(page: Record<string, unknown> = {}): FakeShell {
	const shell = new FakeShell();
	vi.stubGlobal('window', { ...page, __quorvel: shell.bridge });
	return shell;
}
