// How a trace's hops read in the table and in the exported file.

import { downloadCsv, exportFileName, type CsvCell } from '../export';
import type { NumberBounds } from '../fields/numbers';
import { LIMITS } from '../limits';
import { rttNumber } from '../ping/text';
import type { TracerouteHop, UnreachableReport } from '../types';
import { visibleOr } from '../display';

/** Probes sent per hop; the back end allows 1 to 5. */
export const PROBES_PER_HOP = 3;
/** The hop limit the form takes: the back end traces at most 64 hops. */
export const MAX_HOPS_BOUNDS: NumberBounds = { min: 1, max: LIMITS.maxTracerouteHops, whole: true };

/**
 * True for a target typed as an IPv6 address. The trace probes with IPv4
 * echo requests only, so such a target would show nothing but lost probes;
 * host names never hold a colon.
 */
export function isIpv6Target(target: string): boolean {
	return target.trim().includes(':');
}

/**
 * Each probe's round-trip time with one decimal (or, as in the ping view,
 * the digits that tell a LAN answer of 40 µs from zero), "*" for a lost
 * probe (the back end reports those as a negative time), joined by " / ".
 */
export function rttText(rttMs: readonly number[]): string {
	return rttMs.map((rtt) => (rtt < 0 ? '*' : rttNumber(rtt))).join(' / ');
}

const UNREACHABLE_MARKS: Record<UnreachableReport, string> = {
	network: '!N',
	host: '!H',
	protocol: '!P',
	port: '!U',
	prohibited: '!X'
};

/**
 * The mark of the report that ended the trace at this hop ("!H" for host
 * unreachable and so on), or "" for any other hop; a kind this view does not
 * know gives "!".
 */
export function unreachableMark(hop: TracerouteHop): string {
	if (hop.unreachable === undefined || hop.unreachable === null) return '';
	return Object.hasOwn(UNREACHABLE_MARKS, hop.unreachable) ? UNREACHABLE_MARKS[hop.unreachable] : '!';
}

/** The answering address, or "*" when every probe of the hop was lost. */
export function hopAddress(hop: TracerouteHop): string {
	return hop.ip ?? '*';
}

/** The hop's name as shown (the reverse lookup's text, hidden controls made visible), or "—". */
export const hopName = (hop: TracerouteHop): string => visibleOr(hop.hostname, '—');

export const TRACEROUTE_CSV_HEADER = ['hop', 'ip', 'hostname', 'rtt_ms'] as const;

/** One row per hop, in hop order; names and addresses came from the network. */
export function tracerouteCsvRows(hops: readonly TracerouteHop[]): CsvCell[][] {
	return hops.map((hop) => [hop.hop, hopAddress(hop), hop.hostname ?? '', rttText(hop.rttMs)]);
}

export function exportTracerouteCsv(hops: readonly TracerouteHop[], nowMs: number = Date.now()): void {
	downloadCsv(exportFileName('traceroute', 'csv', nowMs), TRACEROUTE_CSV_HEADER, tracerouteCsvRows(hops));
}
