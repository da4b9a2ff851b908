import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { installFakeShell, type FakeShell } from '$lib/testing/fakeShell';

let shell: FakeShell;

beforeEach(() => {
	vi.resetModules();
	vi.useFakeTimers();
	shell = installFakeShell();
});

afterEach(() => {
	vi.useRealTimers();
	vi.unstubAllGlobals();
});

describe('the log', () => {
	it('keeps the newest 200 of 201 entries, newest first, numbered from 1', async () => {
		const { logs, pushLog } = await import('./shell');
		for (let n = 1; n <= 201; n += 1) pushLog(`line ${n}`, n === 201 ? 'warn' : undefined);
		const entries = get(logs);
		expect(entries).toHaveLength(200);
		expect(entries[0]).toMatchObject({ id: 201, level: 'warn', message: 'line 201' });
		expect(entries.at(-1)).toMatchObject({ id: 2, level: 'info', message: 'line 2' });
	});

	it('is emptied by clearLogs and goes on counting', async () => {
		const { clearLogs, logs, pushLog } = await import('./shell');
		pushLog('a');
		clearLogs();
		pushLog('b', 'error');
		expect(get(logs)).toEqual([{ id: 2, time: Date.now(), level: 'error', message: 'b' }]);
	});
});

describe('the running tasks', () => {
	it('are read at once and every 1500 ms; a failed read shows none', async () => {
		const { RUNNING_TASKS_POLL_MS, runningTasks, watchRunningTasks } = await import('./shell');
		const task = { kind: 'probe', label: '10.0.0.0/24', detail: '10.0.0.0/24', percent: 40, phase: 1 };
		shell.answer('get_running_tasks', [task]);
		watchRunningTasks();
		watchRunningTasks();
		await vi.advanceTimersByTimeAsync(0);
		expect(get(runningTasks)).toEqual([task]);
		shell.fail('get_running_tasks', 'Command get_running_tasks not found');
		await vi.advanceTimersByTimeAsync(RUNNING_TASKS_POLL_MS);
		expect(get(runningTasks)).toEqual([]);
		expect(shell.callsOf('get_running_tasks')).toHaveLength(2);
	});
});
