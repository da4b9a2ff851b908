// The SNMP store: the entries of the last get or poll cycle, the poller's
// error, and the known devices. Poll updates are held in a list, errors in
// one slot (only the latest matters).

import { createListeners, createSession } from '$lib/tasks/session';
import { StartGate, type StartAnswer } from '$lib/tasks/startGate';
import type { SnmpDevice, SnmpEntry, SnmpUpdate } from '$lib/types';

export interface SnmpState {
	host: string;
	community: string;
	intervalSecs: number;
	/** True while a one-off get runs. */
	loading: boolean;
	/** True while a poll task runs. */
	polling: boolean;
	error: string;
	entries: SnmpEntry[];
	devices: SnmpDevice[];
}

// The conventional read community of SNMP v2c agents; the user changes it in the view.
const DEFAULT_COMMUNITY = 'public';

export const snmpSession = createSession<SnmpState>({
	host: '192.168.1.1',
	community: DEFAULT_COMMUNITY,
	intervalSecs: 30,
	loading: false,
	polling: false,
	error: '',
	entries: [],
	devices: []
});

type SnmpEvents = {
	update: SnmpUpdate;
	error: string;
};

export const snmpGate = new StartGate<SnmpEvents, null>({ update: 'list', error: 'slot' });

const updateListeners = createListeners<SnmpUpdate>();
const errorListeners = createListeners<string>();

/** Runs after every applied poll update. */
export const onSnmpUpdate = updateListeners.add;
/** Runs after every applied poll error, with its message. */
export const onSnmpError = errorListeners.add;

function applyUpdate(update: SnmpUpdate): void {
	snmpSession.patch({ entries: Array.isArray(update.entries) ? update.entries : [] });
	updateListeners.notify(update);
}

function applyError(message: string): void {
	snmpSession.patch({ error: message });
	errorListeners.notify(message);
}

function applyDone(): void {
	snmpGate.forget();
	snmpSession.patch({ polling: false });
}

export function snmpUpdateEvent(update: SnmpUpdate): boolean {
	const apply = snmpGate.offer('update', update.taskId, update);
	if (apply) applyUpdate(update);
	return apply;
}

export function snmpErrorEvent(taskId: unknown, message: string): boolean {
	const apply = snmpGate.offer('error', taskId, message);
	if (apply) applyError(message);
	return apply;
}

export function snmpDoneEvent(taskId: unknown): boolean {
	const apply = snmpGate.offerDone(taskId, null);
	if (apply) applyDone();
	return apply;
}

/** Makes a task current without a start (null forgets the current one). */
export function setSnmpCurrentTask(taskId: string | null): void {
	snmpGate.setCurrent(taskId);
}

export function resolveSnmpStart(taskId: string, generation: number): StartAnswer {
	return snmpGate.resolveStart(taskId, generation, {
		apply: { update: applyUpdate, error: applyError },
		done: () => {
			applyDone();
			return 'done';
		}
	});
}
