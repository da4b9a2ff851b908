// Starting and stopping a long-running task from a view; the same steps for
// every kind, the differences passed in.
//
// The start command answers with the task id; until then the store's gate
// holds the task's events. A stop while the command is under way cancels the
// gate's start, so the late answer comes back stale and the task it created
// is stopped at once instead of being adopted.

import type { StartAnswer } from './startGate';

/** The gate operations the protocol needs (a StartGate has them all). */
export interface GateControl {
	readonly starting: boolean;
	readonly generation: number;
	beginStart(): number;
	cancelStart(): void;
	forget(): void;
	stopCurrent(): void;
}

export interface TaskStart {
	gate: GateControl;
	/** The store's running flag. */
	isRunning(): boolean;
	/** Clears the store's result fields for the new run (before the command). */
	reset?(): void;
	/** The start command; answers the task id. */
	start(): Promise<string>;
	/** The store's resolveStart for this answer. */
	resolve(taskId: string, generation: number): StartAnswer;
	/** The kind's stop command. */
	stop(): Promise<unknown>;
	/** Clears the store's running flag. */
	setIdle(): void;
	/** Shows a failed start the way the view does (the text, or the console). */
	onFailure(error: unknown): void;
}

/** What became of one press of Start. */
export type StartOutcome = 'busy' | 'failed' | StartAnswer;

/**
 * Runs one start. Does nothing while the store runs or another start is
 * under way. Never rejects: failures go to `onFailure`.
 */
export async function startTask(task: TaskStart): Promise<StartOutcome> {
	if (task.isRunning() || task.gate.starting) return 'busy';
	task.reset?.();
	const generation = task.gate.beginStart();
	let taskId: string;
	try {
		taskId = await task.start();
	} catch (error) {
		// Only while this start is still the latest may its failure touch the
		// store: after a stop, or a stop and a newer start, they own it.
		if (task.gate.generation === generation) {
			task.gate.cancelStart();
			task.gate.forget();
			task.setIdle();
			task.onFailure(error);
		}
		return 'failed';
	}
	const answer = task.resolve(taskId, generation);
	if (answer === 'stale') {
		task.setIdle();
		await task.stop().catch((error: unknown) => console.error('could not stop a superseded task:', error));
	}
	return answer;
}

/**
 * Stops from the view: the task stops being current first, so its own done
 * event is dropped (no "stopped" line), then the stop command goes out. What
 * the task still reports before its done event (the hop it was probing) is
 * shown.
 */
export async function stopTask(gate: GateControl, stop: () => Promise<unknown>, setIdle: () => void): Promise<void> {
	gate.cancelStart();
	gate.stopCurrent();
	try {
		await stop();
	} catch (error) {
		console.error('could not stop the task:', error);
	} finally {
		setIdle();
	}
}
