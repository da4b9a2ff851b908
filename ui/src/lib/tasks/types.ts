// What the shell's event listeners need from the scan store. The scan store
// itself (its batching, its start and its view) lives with the scan view; the
// shell only routes the scan's events to it and reacts to what it answers.

import type { OwnText } from '$lib/scan/errors';
import type { HostRecord, OpenPort, ProbeProgress } from '$lib/types';

export interface ScanStoreHooks {
	/** True while a scan runs (the dashboard then counts the scan's own hosts). */
	isRunning(): boolean;
	/** The hosts the scan store holds, sorted by address. */
	hosts(): readonly HostRecord[];
	hostEvent(taskId: unknown, host: HostRecord): void;
	portsEvent(taskId: unknown, ip: string, openPorts: OpenPort[]): void;
	/** True when the progress was applied (held or dropped ones are not logged). */
	progressEvent(taskId: unknown, progress: ProbeProgress): boolean;
	/** True when the done event is the current task's; the shell then calls finish. */
	doneEvent(taskId: unknown, cancelled: boolean): boolean;
	/** Flush now, forget the task, not running, progress reset. */
	finish(): void;
	/** For "probe:error", which is never held back. */
	isCurrentTask(taskId: unknown): boolean;
	/** `own`: the window's text the message came from, which then follows the language. */
	showProbeError(message: string, code?: string, own?: OwnText): void;
	mapProbeError(text: string): { message: string; code?: string; own?: OwnText };
	/** Called after every flush of a non-empty batch, with the addresses new to the list (in batch order). */
	onProbeHostsFlushed(listener: (flush: { newIps: string[] }) => void): () => void;
}
