// Answers of the one-shot commands for the tests.

import type { DnsQueryResult, HttpProbeResult } from '$lib/types';

export const dnsAnswer = (name: string, recordType: string, records: string[] = ['192.0.2.1']): DnsQueryResult => ({
	name,
	recordType,
	ttl: 300,
	records,
	latencyMs: 4
});

export const httpAnswer = (url: string, method = 'GET', status = 200): HttpProbeResult => ({
	url,
	finalUrl: `${url}/`,
	method,
	status,
	ttfbMs: 12.3,
	totalMs: 12.9,
	contentLength: 1256,
	ok: status >= 200 && status <= 399
});

/** The query part of a link as the view reads it on mount. */
export const queryOf = (link: string) => new URL(link, 'quorvel://app').searchParams;
