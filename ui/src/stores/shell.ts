// The shell's own stores: the log, the panels' open state, the refresh
// counter, the dashboard's session and the running-task list.

import { writable, type Readable } from 'svelte/store';
import { getRunningTasks } from '$lib/bridge';
import { sortByIp } from '$lib/scan/ip';
import { createSession } from '$lib/tasks/session';
import type { DashboardStats, HostRecord, RunningTask } from '$lib/types';

/** The log keeps the newest entries only. */
export const MAX_LOG_ENTRIES = 200;

export type LogLevel = 'info' | 'warn' | 'error';

export interface LogEntry {
	id: number;
	/** Milliseconds since the epoch at insertion. */
	time: number;
	level: LogLevel;
	message: string;
}

const logStore = writable<LogEntry[]>([]);
let nextLogId = 1;

/** Newest first. */
export const logs: Readable<LogEntry[]> = { subscribe: logStore.subscribe };

export function pushLog(message: string, level: LogLevel = 'info'): void {
	const entry = { id: nextLogId++, time: Date.now(), level, message };
	logStore.update((entries) => [entry, ...entries].slice(0, MAX_LOG_ENTRIES));
}

export function clearLogs(): void {
	logStore.set([]);
}

export const taskDrawerOpen = writable(false);
export const logPanelOpen = writable(false);

/** Bumped by the title bar's Refresh; the dashboard reloads on every change. */
export const refreshTick = writable(0);

export interface HomeSession {
	stats: DashboardStats;
	/** Sorted by address on every write. */
	hosts: HostRecord[];
}

const home = createSession<HomeSession>({
	stats: { onlineHosts: 0, pingActive: 0, trafficRxPerSec: 0, snmpDevices: 0 },
	hosts: []
});

export const homeSession: Readable<HomeSession> & { get(): HomeSession } = {
	subscribe: home.subscribe,
	get: home.get
};

/** Replaces any of the fields; hosts are stored as a sorted copy. */
export function patchHome(fields: { stats?: DashboardStats; hosts?: readonly HostRecord[] }): void {
	const { hosts, ...rest } = fields;
	home.patch(hosts === undefined ? rest : { ...rest, hosts: sortByIp(hosts, 'ip') });
}

/** Replaces some of the dashboard figures. */
export function patchHomeStats(stats: Partial<DashboardStats>): void {
	home.update((current) => ({ ...current, stats: { ...current.stats, ...stats } }));
}

/** How often the task drawer reads the running tasks, open or not. */
export const RUNNING_TASKS_POLL_MS = 1500;

const runningTaskStore = writable<RunningTask[]>([]);

/** The back end's running tasks as last read; empty after a failed read. */
export const runningTasks: Readable<RunningTask[]> = { subscribe: runningTaskStore.subscribe };

/** Reads the running tasks once. */
export async function readRunningTasks(): Promise<void> {
	try {
		const tasks = await getRunningTasks();
		runningTaskStore.set(Array.isArray(tasks) ? tasks : []);
	} catch {
		runningTaskStore.set([]);
	}
}

let runningTaskPoll: ReturnType<typeof setInterval> | null = null;

/** Starts the reads for the rest of the run: one now, then every RUNNING_TASKS_POLL_MS. */
export function watchRunningTasks(): void {
	if (runningTaskPoll !== null) return;
	void readRunningTasks();
	runningTaskPoll = setInterval(() => void readRunningTasks(), RUNNING_TASKS_POLL_MS);
}
