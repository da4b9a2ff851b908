// The traceroute store: the hops of the current trace, fed by the shell's
// listeners through the store's StartGate. Hops are held in a list, names in
// another; a replay applies the hops first, so a name always finds its hop.

import { errorText, tracerouteStart, tracerouteStop } from '$lib/bridge';
import { checkNumber } from '$lib/fields/numbers';
import type { Message } from '$lib/i18n';
import { startTask, stopTask, type StartOutcome } from '$lib/tasks/protocol';
import { createSession } from '$lib/tasks/session';
import { StartGate, type StartAnswer } from '$lib/tasks/startGate';
import { MAX_HOPS_BOUNDS, PROBES_PER_HOP } from '$lib/traceroute/hops';
import type { TracerouteHop } from '$lib/types';

export interface TracerouteState {
	target: string;
	/** Null while the field is empty; a start checks it against MAX_HOPS_BOUNDS first. */
	maxHops: number | null;
	/** True while a trace runs. */
	loading: boolean;
	/** The back end's text as it came, or the form's own refusal. */
	error: Message;
	/** One entry per hop number, sorted by it. */
	hops: TracerouteHop[];
}

export const tracerouteSession = createSession<TracerouteState>({
	target: '8.8.8.8',
	maxHops: 30,
	loading: false,
	error: '',
	hops: []
});

type TracerouteEvents = {
	hop: TracerouteHop;
	name: { hop: number; hostname: string };
};

interface TracerouteDone {
	cancelled: boolean;
	message: string | null;
}

export const tracerouteGate = new StartGate<TracerouteEvents, TracerouteDone>({ hop: 'list', name: 'list' });

function applyHop(hop: TracerouteHop): void {
	tracerouteSession.update((state) => ({
		...state,
		hops: [...state.hops.filter((known) => known.hop !== hop.hop), hop].sort((a, b) => a.hop - b.hop)
	}));
}

function applyName({ hop, hostname }: TracerouteEvents['name']): void {
	const { hops } = tracerouteSession.get();
	if (!hops.some((known) => known.hop === hop)) return;
	tracerouteSession.patch({ hops: hops.map((known) => (known.hop === hop ? { ...known, hostname } : known)) });
}

function applyDone({ cancelled, message }: TracerouteDone): void {
	tracerouteGate.forget();
	const failed = !cancelled && typeof message === 'string' && message !== '';
	tracerouteSession.patch(failed ? { loading: false, error: message } : { loading: false });
}

export function tracerouteHopEvent(taskId: unknown, hop: TracerouteHop): boolean {
	const apply = tracerouteGate.offer('hop', taskId, hop);
	if (apply) applyHop(hop);
	return apply;
}

export function tracerouteNameEvent(taskId: unknown, hop: number, hostname: string): boolean {
	const name = { hop, hostname };
	const apply = tracerouteGate.offer('name', taskId, name);
	if (apply) applyName(name);
	return apply;
}

/** `cancelled` counts only when it is exactly true. */
export function tracerouteDoneEvent(taskId: unknown, cancelled: unknown, message: unknown): boolean {
	const done = { cancelled: cancelled === true, message: typeof message === 'string' ? message : null };
	const apply = tracerouteGate.offerDone(taskId, done);
	if (apply) applyDone(done);
	return apply;
}

export function resolveTracerouteStart(taskId: string, generation: number): StartAnswer {
	return tracerouteGate.resolveStart(taskId, generation, {
		apply: { hop: applyHop, name: applyName },
		done: (done) => {
			applyDone(done);
			return 'done';
		}
	});
}

/**
 * Starts a trace with the form's values. Does nothing while one runs or
 * starts; a hop count outside 1 to 64 (an emptied field too) is refused
 * without a command ("invalid"), the error saying what the field takes.
 * Never rejects: a failed start shows its text as the view's error.
 */
export async function startTraceroute(): Promise<StartOutcome | 'invalid'> {
	const { target, loading } = tracerouteSession.get();
	if (loading || tracerouteGate.starting) return 'busy';
	const hops = checkNumber(tracerouteSession.get().maxHops, MAX_HOPS_BOUNDS, (texts) => texts.traceroute.maxHops);
	if (!hops.ok) {
		tracerouteSession.patch({ error: hops.error });
		return 'invalid';
	}
	const maxHops = hops.value;
	return startTask({
		gate: tracerouteGate,
		isRunning: () => tracerouteSession.get().loading,
		reset: () => tracerouteSession.patch({ loading: true, error: '', hops: [] }),
		start: () => tracerouteStart({ target, maxHops, probesPerHop: PROBES_PER_HOP }),
		resolve: resolveTracerouteStart,
		stop: tracerouteStop,
		setIdle: () => tracerouteSession.patch({ loading: false }),
		onFailure: (error) => tracerouteSession.patch({ error: errorText(error) })
	});
}

/** Stops from the view; the trace's own done event is dropped, so `error` stays. */
export function stopTraceroute(): Promise<void> {
	return stopTask(tracerouteGate, tracerouteStop, () => tracerouteSession.patch({ loading: false }));
}
