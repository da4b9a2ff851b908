import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { dictionaries } from '$lib/i18n';
import { installFakeShell, type FakeShell } from '$lib/testing/fakeShell';
import { worded } from '$lib/testing/messages';
import type { HttpProbeArgs } from '$lib/types';
import { createHttpProbeView, HTTP_EXAMPLE_URL, type HttpProbeView } from './http';
import { httpAnswer, queryOf } from '$lib/oneshot/testing';

const texts = dictionaries['en-US'];
let shell: FakeShell;
let view: HttpProbeView;

beforeEach(() => {
	shell = installFakeShell();
	shell.answer('http_probe', (args: unknown) => {
		const { url, method } = (args as { args: HttpProbeArgs }).args;
		return httpAnswer(url, method);
	});
	view = createHttpProbeView();
});

afterEach(() => vi.unstubAllGlobals());

const state = () => worded(get(view.state), texts);
async function probe(url: string, method = 'GET', timeoutMs: number | null = 8000) {
	view.patch({ url, method, timeoutMs });
	await view.probe();
}

describe('the HTTP probe view', () => {
	it('starts with a documentation URL, GET and 8000 ms', () => {
		expect(HTTP_EXAMPLE_URL).toMatch(/^https:\/\/example\.(com|org|net)$/);
		expect(state()).toMatchObject({ url: HTTP_EXAMPLE_URL, method: 'GET', timeoutMs: 8000, result: null, history: [] });
	});

	it.each([
		{ link: `/http?url=${encodeURIComponent('http://10.77.0.10:8080/a b?x=1&y=2')}`, url: 'http://10.77.0.10:8080/a b?x=1&y=2' },
		{ link: '/http', url: HTTP_EXAMPLE_URL }
	])('takes the url of $link', ({ link, url }) => {
		view.prefill(queryOf(link));
		expect(state().url).toBe(url);
	});

	it('sends the url trimmed with the method and the timeout as a number', async () => {
		await probe('  http://10.77.0.10/ ', 'HEAD', 1500);
		expect(shell.callsOf('http_probe').map((call) => call.args)).toEqual([
			{ args: { url: 'http://10.77.0.10/', method: 'HEAD', timeoutMs: 1500 } }
		]);
		expect(state()).toMatchObject({ loading: false, error: '', result: { status: 200, method: 'HEAD' } });
	});

	it.each([null, 499, 8000.5, 4_294_967_296])('refuses the timeout %s without sending', async (timeout) => {
		await probe('http://10.77.0.10/', 'GET', timeout);
		expect(shell.callsOf('http_probe')).toEqual([]);
		expect(state()).toMatchObject({ loading: false, error: 'Timeout (ms): enter a whole number of at least 500' });
	});

	it('keeps one recent entry per url and method, newest first', async () => {
		await probe('http://a.test/');
		await probe('http://a.test/', 'HEAD');
		await probe('http://b.test/');
		await probe('http://a.test/');
		expect(state().history.map((entry) => `${entry.method} ${entry.url}`)).toEqual([
			'GET http://a.test/',
			'GET http://b.test/',
			'HEAD http://a.test/'
		]);
		for (let n = 0; n < 25; n += 1) await probe(`http://h${n}.test/`);
		expect(state().history).toHaveLength(20);
	});

	it('clears the shown result on a failure and shows the text unchanged', async () => {
		await probe('http://a.test/');
		shell.fail('http_probe', 'error sending request for url (http://a.test/)');
		await probe('http://a.test/');
		expect(state()).toMatchObject({ result: null, error: 'error sending request for url (http://a.test/)', loading: false });
		expect(state().history).toHaveLength(1);
	});

	it('puts the url of a recent entry back and shows its result', async () => {
		await probe('http://a.test/');
		await probe('http://b.test/');
		const older = state().history[1];
		if (older === undefined) throw new Error('no second entry');
		view.show(older);
		expect(state()).toMatchObject({ url: 'http://a.test/', result: older });
		expect(shell.callsOf('http_probe')).toHaveLength(2);
	});

	it('starts afresh on the next visit', async () => {
		await probe('http://a.test/');
		const next = createHttpProbeView();
		expect(get(next.state)).toMatchObject({ url: HTTP_EXAMPLE_URL, history: [], result: null });
	});
});
