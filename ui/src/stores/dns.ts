// The DNS view's state. It is module-level, so the last answer and the
// history are still there when the user comes back to the view.

import { dnsQuery } from '$lib/bridge';
import { pushRecent } from '$lib/oneshot/recent';
import { createSession, runOneShot } from '$lib/tasks/session';
import type { DnsQueryArgs, DnsQueryResult } from '$lib/types';
import { visibleOr, visibleText } from '$lib/display';

/** The record types offered, in the order the form lists them. */
export const DNS_RECORD_TYPES = ['A', 'AAAA', 'CNAME', 'MX', 'TXT', 'NS', 'SOA', 'PTR'] as const;

/** A name reserved for documentation, so the first query asks nobody's real domain. */
export const DNS_EXAMPLE_NAME = 'example.com';

export interface DnsSession {
	name: string;
	recordType: string;
	server: string;
	loading: boolean;
	error: string;
	result: DnsQueryResult | null;
	/** Newest first, one entry per name and record type. */
	history: DnsQueryResult[];
}

function initialSession(): DnsSession {
	return { name: DNS_EXAMPLE_NAME, recordType: 'A', server: '', loading: false, error: '', result: null, history: [] };
}

export const dnsSession = createSession<DnsSession>(initialSession());

export function patchDnsSession(patch: Partial<DnsSession>): void {
	dnsSession.patch(patch);
}

/** The scan view's links open the view with `name` and `type` (any case) in the query. */
export function prefillDns(query: URLSearchParams): void {
	const name = query.get('name');
	const type = query.get('type');
	if (name !== null) patchDnsSession({ name });
	if (type !== null) patchDnsSession({ recordType: type.toUpperCase() });
}

const sameQuestion = (a: DnsQueryResult, b: DnsQueryResult) => a.name === b.name && a.recordType === b.recordType;

export async function queryDns(): Promise<void> {
	const session = dnsSession.get();
	const args: DnsQueryArgs = { name: session.name, recordType: session.recordType };
	const server = session.server.trim();
	if (server !== '') args.server = server;
	await runOneShot(dnsSession, 'loading', () => dnsQuery(args), {
		done: (result) => dnsSession.update((now) => ({ ...now, result, history: pushRecent(now.history, result, sameQuestion) })),
		failed: { result: null }
	});
}

/** Shows a history entry again, without asking anyone. */
export function showDnsEntry(entry: DnsQueryResult): void {
	patchDnsSession({ name: entry.name, recordType: entry.recordType, result: entry, error: '' });
}

// How an answer reads on screen. Names and records are the peer's text, shown
// with their hidden controls made visible.

/** The heading of an answer: "example.com / A". */
export function dnsHeading(result: DnsQueryResult): string {
	return `${visibleText(result.name)} / ${result.recordType}`;
}

/** One record as it is listed. */
export const dnsRecordText = (record: string): string => visibleText(record);

/** The history line under the question: the first record (or "—") and the time taken. */
export function dnsHistorySummary(entry: DnsQueryResult): string {
	return `${visibleOr(entry.records[0], '—')} · ${entry.latencyMs} ms`;
}
