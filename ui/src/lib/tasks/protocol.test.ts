import { describe, expect, it, vi } from 'vitest';
import { startTask, stopTask, type TaskStart } from './protocol';
import { StartGate } from './startGate';

// One start of a task kind, its command answered (or failed) by the test.
function harness() {
	const gate = new StartGate<{ update: string }, null>({ update: 'list' });
	const log: string[] = [];
	let running = false;
	// One entry per start command sent, oldest first.
	const pending: Array<{ resolve(id: string): void; reject(error: unknown): void }> = [];
	const task: TaskStart = {
		gate,
		isRunning: () => running,
		reset: () => {
			running = true;
			log.push('reset');
		},
		start: () =>
			new Promise<string>((resolve, reject) => {
				log.push('start command');
				pending.push({ resolve, reject });
			}),
		resolve: (taskId, generation) =>
			gate.resolveStart(taskId, generation, { apply: { update: (value) => log.push(`apply ${value}`) }, done: () => 'done' }),
		stop: async () => void log.push('stop command'),
		setIdle: () => {
			running = false;
			log.push('idle');
		},
		onFailure: (error) => log.push(`shown: ${String(error)}`)
	};
	return {
		gate,
		log,
		task,
		isRunning: () => running,
		/** Answers the latest start command, or the one numbered `call` (from 0). */
		answer: (taskId: string, call = pending.length - 1) => pending[call]?.resolve(taskId),
		fail: (error: unknown, call = pending.length - 1) => pending[call]?.reject(error)
	};
}

describe('startTask and stopTask', () => {
	it('adopts the answered task and replays what it reported before the answer', async () => {
		const h = harness();
		const started = startTask(h.task);
		h.gate.offer('update', 'ping-1', 'early');
		h.answer('ping-1');
		expect(await started).toBe('running');
		expect(h.log).toEqual(['reset', 'start command', 'apply early']);
		expect(h.gate.currentTaskId).toBe('ping-1');
	});

	it('a Stop while the command is under way makes its answer stale, and the new task is stopped at once', async () => {
		const h = harness();
		const started = startTask(h.task);
		await stopTask(h.gate, h.task.stop, h.task.setIdle);
		h.answer('ping-1');
		expect(await started).toBe('stale');
		expect(h.log).toEqual(['reset', 'start command', 'stop command', 'idle', 'idle', 'stop command']);
		expect(h.gate.currentTaskId).toBeNull();
		expect(h.isRunning()).toBe(false);
	});

	it('a failed start cancels the gate, clears running and shows the error', async () => {
		const h = harness();
		const started = startTask(h.task);
		h.fail('ping already running');
		expect(await started).toBe('failed');
		expect(h.log).toEqual(['reset', 'start command', 'idle', 'shown: ping already running']);
		expect(h.gate.starting).toBe(false);
	});

	it('a failure that arrives after a Stop and a new start leaves the new start alone', async () => {
		const h = harness();
		const first = startTask(h.task);
		await stopTask(h.gate, h.task.stop, h.task.setIdle);
		const second = startTask(h.task);
		h.fail('late failure', 0);
		expect(await first).toBe('failed');
		expect(h.gate.starting).toBe(true);
		h.answer('ping-2', 1);
		expect(await second).toBe('running');
		expect(h.log).not.toContain('shown: late failure');
	});

	it('does nothing while the store runs or a start is under way', async () => {
		const h = harness();
		void startTask(h.task);
		expect(await startTask(h.task)).toBe('busy');
		expect(h.log.filter((line) => line === 'start command')).toHaveLength(1);
	});

	it('stops even when the stop command fails, and drops the stopped task own done', async () => {
		const h = harness();
		const started = startTask(h.task);
		h.answer('ping-1');
		await started;
		vi.spyOn(console, 'error').mockImplementation(() => {});
		await stopTask(h.gate, () => Promise.reject('no such task'), h.task.setIdle);
		expect(h.isRunning()).toBe(false);
		expect(h.gate.offerDone('ping-1', null)).toBe(false);
		vi.restoreAllMocks();
	});
});
