import { describe, expect, it } from 'vitest';
import { StartGate } from './startGate';

// A gate like the scan store's: two listed kinds and one slot kind.
type Events = { host: string; ports: string; progress: number };

function scanLikeGate() {
	return new StartGate<Events, boolean>({ host: 'list', ports: 'list', progress: 'slot' });
}

// Drives a gate with a script of steps and records what gets applied, either
// at once (an offer answering true) or by the replay of resolveStart.
type Step =
	| ['begin']
	| ['cancel']
	| ['forget']
	| ['stop']
	| ['event', keyof Events, string, string | number]
	| ['done', string, boolean]
	| ['resolve', string, 'current' | number];

function run(steps: Step[]) {
	const gate = scanLikeGate();
	const applied: string[] = [];
	const answers: string[] = [];
	let generation = 0;
	for (const step of steps) {
		switch (step[0]) {
			case 'begin':
				generation = gate.beginStart();
				break;
			case 'cancel':
				gate.cancelStart();
				break;
			case 'forget':
				gate.forget();
				break;
			case 'stop':
				gate.stopCurrent();
				break;
			case 'event': {
				const [, kind, taskId, payload] = step;
				if (gate.offer(kind, taskId, payload as never)) applied.push(`${kind} ${payload} now`);
				break;
			}
			case 'done':
				if (gate.offerDone(step[1], step[2])) applied.push(`done ${step[1]} now`);
				break;
			case 'resolve': {
				const [, taskId, which] = step;
				answers.push(
					gate.resolveStart(taskId, which === 'current' ? generation : which, {
						reset: () => applied.push('reset'),
						apply: {
							host: (payload) => applied.push(`host ${payload}`),
							ports: (payload) => applied.push(`ports ${payload}`),
							progress: (payload) => applied.push(`progress ${payload}`)
						},
						afterApply: () => applied.push('flush'),
						done: (cancelled) => {
							applied.push(`done ${cancelled}`);
							return cancelled ? 'cancelled' : 'done';
						}
					})
				);
				break;
			}
		}
	}
	return { gate, applied, answers };
}

describe('StartGate', () => {
	const cases: Array<{ name: string; steps: Step[]; applied: string[]; answers: string[]; current: string | null }> = [
		{
			name: 'events before the answer are held and replayed kind by kind, hosts before ports',
			steps: [
				['begin'],
				['event', 'ports', 'probe-1', 'p1'],
				['event', 'host', 'probe-1', 'h1'],
				['event', 'progress', 'probe-1', 10],
				['event', 'host', 'probe-1', 'h2'],
				['resolve', 'probe-1', 'current'],
				['event', 'host', 'probe-1', 'h3']
			],
			applied: ['reset', 'host h1', 'host h2', 'ports p1', 'progress 10', 'flush', 'host h3 now'],
			answers: ['running'],
			current: 'probe-1'
		},
		{
			name: 'a slot kind keeps only the latest held event',
			steps: [
				['begin'],
				['event', 'progress', 'probe-1', 10],
				['event', 'progress', 'probe-1', 30],
				['resolve', 'probe-1', 'current']
			],
			applied: ['reset', 'progress 30', 'flush'],
			answers: ['running'],
			current: 'probe-1'
		},
		{
			name: 'a held done event is applied last and its word answered',
			steps: [
				['begin'],
				['event', 'host', 'probe-1', 'h1'],
				['done', 'probe-1', false],
				['resolve', 'probe-1', 'current']
			],
			applied: ['reset', 'host h1', 'flush', 'done false'],
			answers: ['done'],
			current: 'probe-1'
		},
		{
			name: 'a held cancelled done answers the store word for it',
			steps: [['begin'], ['done', 'probe-1', true], ['resolve', 'probe-1', 'current']],
			applied: ['reset', 'flush', 'done true'],
			answers: ['cancelled'],
			current: 'probe-1'
		},
		{
			name: 'held events of another id than the answer are dropped, its done too',
			steps: [
				['begin'],
				['event', 'host', 'probe-7', 'stray'],
				['done', 'probe-7', false],
				['event', 'host', 'probe-8', 'mine'],
				['resolve', 'probe-8', 'current']
			],
			applied: ['reset', 'host mine', 'flush'],
			answers: ['running'],
			current: 'probe-8'
		},
		{
			name: 'a stale answer changes nothing: no replay, no current task',
			steps: [
				['begin'],
				['event', 'host', 'probe-1', 'h1'],
				['cancel'],
				['resolve', 'probe-1', 1],
				['event', 'host', 'probe-1', 'late']
			],
			applied: [],
			answers: ['stale'],
			current: null
		},
		{
			name: 'an answer for an older start is stale once a newer start began',
			steps: [['begin'], ['begin'], ['resolve', 'probe-1', 1], ['resolve', 'probe-2', 'current']],
			applied: ['reset', 'flush'],
			answers: ['stale', 'running'],
			current: 'probe-2'
		},
		{
			name: 'a new start drops what an earlier start held',
			steps: [['begin'], ['event', 'host', 'probe-2', 'early'], ['begin'], ['resolve', 'probe-2', 'current']],
			applied: ['reset', 'flush'],
			answers: ['running'],
			current: 'probe-2'
		},
		{
			name: 'outside a start only the current id applies; old and unknown ids are dropped',
			steps: [
				['begin'],
				['resolve', 'probe-2', 'current'],
				['event', 'host', 'probe-1', 'old'],
				['event', 'host', 'probe-3', 'unknown'],
				['event', 'host', 'probe-2', 'mine'],
				['begin'],
				['resolve', 'probe-3', 'current']
			],
			applied: ['reset', 'flush', 'host mine now', 'reset', 'flush'],
			answers: ['running', 'running'],
			current: 'probe-3'
		},
		{
			name: 'while a new start is under way the current task still applies, an older one is dropped',
			steps: [
				['begin'],
				['resolve', 'probe-2', 'current'],
				['begin'],
				['event', 'host', 'probe-2', 'still current'],
				['event', 'host', 'probe-1', 'older'],
				['done', 'probe-2', false],
				['resolve', 'probe-3', 'current']
			],
			applied: ['reset', 'flush', 'host still current now', 'done probe-2 now', 'reset', 'flush'],
			answers: ['running', 'running'],
			current: 'probe-3'
		},
		{
			name: 'a forgotten task has its own done event dropped',
			steps: [['begin'], ['resolve', 'probe-1', 'current'], ['forget'], ['done', 'probe-1', true]],
			applied: ['reset', 'flush'],
			answers: ['running'],
			current: null
		},
		{
			// What the task reports between the stop and its done event (the
			// hop it was probing) is shown; its done event and anything later are not.
			name: 'a task stopped from the view keeps its results until its done event, which is dropped',
			steps: [
				['begin'],
				['resolve', 'probe-1', 'current'],
				['stop'],
				['event', 'host', 'probe-1', 'last'],
				['event', 'progress', 'probe-1', 90],
				['event', 'host', 'probe-9', 'other'],
				['done', 'probe-1', true],
				['event', 'host', 'probe-1', 'after done']
			],
			applied: ['reset', 'flush', 'host last now'],
			answers: ['running'],
			current: null
		},
		{
			name: 'a new start ends the following of a stopped task, so its late results never reach the new run',
			steps: [
				['begin'],
				['resolve', 'probe-1', 'current'],
				['stop'],
				['begin'],
				['event', 'host', 'probe-1', 'late'],
				['resolve', 'probe-2', 'current'],
				['event', 'host', 'probe-1', 'later'],
				['done', 'probe-1', true]
			],
			applied: ['reset', 'flush', 'reset', 'flush'],
			answers: ['running', 'running'],
			current: 'probe-2'
		},
		{
			name: 'a stop with no current task follows nothing',
			steps: [['stop'], ['event', 'host', 'probe-1', 'stray'], ['done', 'probe-1', false]],
			applied: [],
			answers: [],
			current: null
		},
		{
			name: 'events without a task id are never held nor applied',
			steps: [['begin'], ['event', 'host', '', 'blank'], ['resolve', 'probe-1', 'current'], ['event', 'host', '', 'blank']],
			applied: ['reset', 'flush'],
			answers: ['running'],
			current: 'probe-1'
		}
	];

	it.each(cases)('$name', ({ steps, applied, answers, current }) => {
		const result = run(steps);
		expect(result.applied).toEqual(applied);
		expect(result.answers).toEqual(answers);
		expect(result.gate.currentTaskId).toBe(current);
	});

	it('never holds an event that bypasses it: isCurrent is true only for the current id', () => {
		const gate = scanLikeGate();
		gate.beginStart();
		// An error of the task being started arrives before the answer: not
		// current, and nothing is kept for a later replay either.
		expect(gate.isCurrent('probe-1')).toBe(false);
		expect(gate.resolveStart('probe-1', gate.generation, { apply: { host() {}, ports() {}, progress() {} }, done: () => 'done' })).toBe('running');
		expect(gate.isCurrent('probe-1')).toBe(true);
		expect(gate.isCurrent('probe-2')).toBe(false);
		expect(gate.isCurrent(undefined)).toBe(false);
		gate.forget();
		expect(gate.isCurrent('probe-1')).toBe(false);
	});

	it('counts generations across starts and cancels, and clears the starting flag on either end', () => {
		const gate = scanLikeGate();
		expect([gate.generation, gate.starting]).toEqual([0, false]);
		expect(gate.beginStart()).toBe(1);
		expect(gate.starting).toBe(true);
		gate.cancelStart();
		expect([gate.generation, gate.starting]).toEqual([2, false]);
		const generation = gate.beginStart();
		gate.resolveStart('probe-3', generation, { apply: { host() {}, ports() {}, progress() {} }, done: () => 'done' });
		expect([gate.generation, gate.starting]).toEqual([3, false]);
	});
});
