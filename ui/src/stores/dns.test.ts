import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { installFakeShell, type FakeShell } from '$lib/testing/fakeShell';
import { reverseDnsLink } from '$lib/scan/links';
import type { DnsQueryArgs } from '$lib/types';
import { dnsAnswer, queryOf } from '$lib/oneshot/testing';

type Module = typeof import('./dns');

let shell: FakeShell;
let dns: Module;

// The session lives for the page's run: each test takes a fresh module.
beforeEach(async () => {
	vi.resetModules();
	shell = installFakeShell();
	dns = await import('./dns');
});

afterEach(() => vi.unstubAllGlobals());

const session = () => get(dns.dnsSession);
/** Answers every query with one record naming the question. */
const answerQuestions = () =>
	shell.answer('dns_query', (args: unknown) => {
		const { name, recordType } = (args as { args: DnsQueryArgs }).args;
		return dnsAnswer(name, recordType.toUpperCase(), [`${name}-${recordType}`]);
	});

async function ask(name: string, recordType: string, server = '') {
	dns.patchDnsSession({ name, recordType, server });
	await dns.queryDns();
}

describe('prefilling from the query', () => {
	it('opens the scan view\'s reverse lookup as a PTR question', () => {
		dns.prefillDns(queryOf(reverseDnsLink('192.168.1.1')));
		expect(session()).toMatchObject({ name: '1.1.168.192.in-addr.arpa', recordType: 'PTR' });
	});

	it.each([
		{ link: '/dns?name=1.1.168.192.in-addr.arpa&type=ptr', name: '1.1.168.192.in-addr.arpa', recordType: 'PTR' },
		{ link: '/dns?type=mx', name: 'example.com', recordType: 'MX' },
		{ link: '/dns?name=host.lan.test', name: 'host.lan.test', recordType: 'A' },
		{ link: '/dns', name: 'example.com', recordType: 'A' }
	])('$link', ({ link, name, recordType }) => {
		dns.prefillDns(queryOf(link));
		expect(session()).toMatchObject({ name, recordType });
	});
});

describe('a query', () => {
	it('sends the name as typed, and the server trimmed or not at all', async () => {
		answerQuestions();
		await ask(' host.lan.test', 'AAAA', '  10.77.0.3:5353 ');
		await ask('host.lan.test', 'A', '   ');
		expect(shell.callsOf('dns_query').map((call) => call.args)).toEqual([
			{ args: { name: ' host.lan.test', recordType: 'AAAA', server: '10.77.0.3:5353' } },
			{ args: { name: 'host.lan.test', recordType: 'A' } }
		]);
	});

	it('shows the answer and is idle again', async () => {
		answerQuestions();
		await ask('a.test', 'A');
		expect(session()).toMatchObject({ loading: false, error: '', result: { name: 'a.test', records: ['a.test-A'] } });
	});

	it('is loading while the command runs, and ignores a second submit meanwhile', async () => {
		shell.defer('dns_query');
		dns.patchDnsSession({ name: 'a.test' });
		const first = dns.queryDns();
		expect(session().loading).toBe(true);
		await dns.queryDns();
		expect(shell.callsOf('dns_query')).toHaveLength(1);
		shell.pending('dns_query')[0]?.resolve(dnsAnswer('a.test', 'A'));
		await first;
		expect(session().loading).toBe(false);
	});

	it('shows the error text unchanged and clears the shown answer', async () => {
		answerQuestions();
		await ask('a.test', 'A');
		shell.fail('dns_query', 'invalid server: invalid socket address syntax');
		await ask('a.test', 'A', 'nonsense');
		expect(session()).toMatchObject({ loading: false, error: 'invalid server: invalid socket address syntax', result: null });
		expect(session().history).toHaveLength(1);
	});
});

describe('the history', () => {
	it('keeps one entry per name and type, the latest on top', async () => {
		answerQuestions();
		await ask('a.test', 'A');
		await ask('a.test', 'MX');
		await ask('b.test', 'A');
		await ask('a.test', 'A');
		expect(session().history.map((entry) => `${entry.name} ${entry.recordType}`)).toEqual(['a.test A', 'b.test A', 'a.test MX']);
	});

	it('drops the oldest at the 21st distinct question', async () => {
		answerQuestions();
		for (let n = 1; n <= 21; n += 1) await ask(`h${n}.test`, 'A');
		const names = session().history.map((entry) => entry.name);
		expect(names).toHaveLength(20);
		expect(names[0]).toBe('h21.test');
		expect(names).not.toContain('h1.test');
	});

	it('shows an entry again without asking', async () => {
		answerQuestions();
		await ask('a.test', 'MX');
		await ask('b.test', 'A');
		const older = session().history[1];
		if (older === undefined) throw new Error('no second entry');
		dns.showDnsEntry(older);
		expect(session()).toMatchObject({ name: 'a.test', recordType: 'MX', result: older });
		expect(shell.callsOf('dns_query')).toHaveLength(2);
	});

	it('is still there when the view is entered again', async () => {
		answerQuestions();
		await ask('a.test', 'A');
		dns.prefillDns(queryOf('/dns?name=b.test'));
		expect(session().history.map((entry) => entry.name)).toEqual(['a.test']);
	});
});
