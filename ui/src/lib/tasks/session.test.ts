import { describe, expect, it } from 'vitest';
import { createSession, runOneShot } from './session';

interface Form {
	busy: boolean;
	error: string;
	result: string | null;
}

function deferred<T>() {
	let resolve!: (value: T) => void;
	let reject!: (error: unknown) => void;
	const promise = new Promise<T>((yes, no) => {
		resolve = yes;
		reject = no;
	});
	return { promise, resolve, reject };
}

describe('runOneShot', () => {
	it('is busy while the call runs, ignores a second press meanwhile, and takes the answer', async () => {
		const form = createSession<Form>({ busy: false, error: 'earlier', result: null });
		const answer = deferred<string>();
		let calls = 0;
		const first = runOneShot(form, 'busy', () => (calls++, answer.promise), { done: (result) => form.patch({ result }) });
		expect(form.get()).toEqual({ busy: true, error: '', result: null });
		await runOneShot(form, 'busy', () => (calls++, answer.promise), { done: () => {} });
		expect(calls).toBe(1);
		answer.resolve('ok');
		await first;
		expect(form.get()).toEqual({ busy: false, error: '', result: 'ok' });
	});

	it('shows the failure text with the fields a failure sets, and is idle again', async () => {
		const form = createSession<Form>({ busy: false, error: '', result: 'old' });
		await runOneShot(form, 'busy', () => Promise.reject('timed out'), { done: () => {}, failed: { result: null } });
		expect(form.get()).toEqual({ busy: false, error: 'timed out', result: null });
	});
});
