// The SNMP store: the entries of the last get or poll cycle, the poller's
// error, and the known devices. Poll updates are held in a list, errors in
// one slot (only the latest matters).
//
// The community is a secret: it lives here and in the password field, goes
// out only inside the get and poll commands, and is never written into a
// log line, an error text or a URL.

import { errorText, getRunningTasks, getSnmpCommunity, getSnmpDevices, snmpGet, snmpStart, snmpStop } from '$lib/bridge';
import { checkNumber, type NumberBounds } from '$lib/fields/numbers';
import type { Message } from '$lib/i18n';
import { LIMITS } from '$lib/limits';
import { startTask, stopTask, type StartOutcome } from '$lib/tasks/protocol';
import { createListeners, createSession, runOneShot } from '$lib/tasks/session';
import { StartGate, type StartAnswer } from '$lib/tasks/startGate';
import type { SnmpDevice, SnmpEntry, SnmpUpdate } from '$lib/types';

/** The poll interval the form takes: the back end polls at most every 5 s. */
export const SNMP_INTERVAL_BOUNDS: NumberBounds = { min: LIMITS.minSnmpIntervalSecs, whole: true };

export interface SnmpState {
	host: string;
	community: string;
	/** Null while the field is empty; a start checks it against SNMP_INTERVAL_BOUNDS first. */
	intervalSecs: number | null;
	/** True while a one-off get runs. */
	loading: boolean;
	/** True while a poll task runs. */
	polling: boolean;
	/** The back end's text as it came, or the form's own refusal. */
	error: Message;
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
	// A cycle that answered means the agent is back: an earlier cycle's error no longer holds.
	snmpSession.patch({ entries: Array.isArray(update.entries) ? update.entries : [], error: '' });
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

/** Reads the SNMP devices into the store; failures are ignored. */
export async function refreshSnmpDevices(): Promise<void> {
	try {
		const devices = await getSnmpDevices();
		if (Array.isArray(devices)) snmpSession.patch({ devices });
	} catch {
		// Kept as shown.
	}
}

/**
 * Fills the community field with the one stored for `host`, when the back
 * end has one and the host field still names that host when it answers: an
 * answer that comes after the user moved on to another host would otherwise
 * put one agent's secret in front of the next.
 */
async function fillStoredCommunity(host: string, stillShown: () => boolean): Promise<void> {
	const stored = await getSnmpCommunity(host);
	if (typeof stored === 'string' && stored !== '' && stillShown()) snmpSession.patch({ community: stored });
}

/**
 * The host a community is asked for: the field trimmed, the same rule as the
 * back end's, which stores communities under the trimmed host.
 */
const communityHost = () => snmpSession.get().host.trim();

/** The host field lost the focus: offer the community remembered for the typed host. */
export async function hostFieldLeft(): Promise<void> {
	const host = communityHost();
	if (host === '') return;
	try {
		await fillStoredCommunity(host, () => communityHost() === host);
	} catch {
		// Nothing remembered then; the field keeps what it has.
	}
}

/**
 * What the view reads when it is shown: whether a poll still runs, the known
 * devices, and the community remembered for the host. A failure skips the
 * rest silently.
 */
export async function loadSnmpView(): Promise<void> {
	try {
		const tasks = await getRunningTasks();
		if (tasks.some((task) => task.kind === 'snmp')) snmpSession.patch({ polling: true });
		const devices = await getSnmpDevices();
		if (Array.isArray(devices) && devices.length > 0) snmpSession.patch({ devices });
		const host = communityHost();
		if (host !== '') await fillStoredCommunity(host, () => communityHost() === host);
	} catch {
		// The view stays as it was; the next visit tries again.
	}
}

/** One read of the default OIDs. Does nothing while a read or a poll runs. */
export async function querySnmp(): Promise<void> {
	const { host, community, polling } = snmpSession.get();
	if (polling) return;
	// No OIDs: the back end reads its default ones.
	await runOneShot(
		snmpSession,
		'loading',
		async () => {
			snmpSession.patch({ entries: [] });
			const entries = await snmpGet({ host, community, oids: [] });
			snmpSession.patch({ entries: Array.isArray(entries) ? entries : [] });
			await refreshSnmpDevices();
		},
		{ done: () => {} }
	);
}

/**
 * Starts polling with the form's values. Does nothing while a poll runs or
 * starts; an interval below 5 s (an emptied field too) is refused without a
 * command ("invalid"), the error saying what the field takes.
 */
export async function startSnmpPoll(): Promise<StartOutcome | 'invalid'> {
	const { host, community, polling } = snmpSession.get();
	if (polling || snmpGate.starting) return 'busy';
	const interval = checkNumber(snmpSession.get().intervalSecs, SNMP_INTERVAL_BOUNDS, (texts) => texts.snmp.interval);
	if (!interval.ok) {
		snmpSession.patch({ error: interval.error });
		return 'invalid';
	}
	const intervalSecs = interval.value;
	return startTask({
		gate: snmpGate,
		isRunning: () => snmpSession.get().polling,
		reset: () => snmpSession.patch({ error: '', polling: true }),
		start: () => snmpStart({ host, community, intervalSecs, oids: [] }),
		resolve: resolveSnmpStart,
		stop: snmpStop,
		setIdle: () => snmpSession.patch({ polling: false }),
		onFailure: (error) => snmpSession.patch({ error: errorText(error) })
	});
}

export function stopSnmpPoll(): Promise<void> {
	return stopTask(snmpGate, snmpStop, () => snmpSession.patch({ polling: false }));
}
