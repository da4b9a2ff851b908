// Host records as the back end sends them, and the pure rules that combine
// the records of one address into the one the window shows.
//
// A scan reports a host several times: first bare, then again when it gains
// a MAC, a vendor or a name, and its ports come in their own event. Later
// reports may lack what an earlier one carried (a name event has no ports, a
// neighbour event may have no name), so merging keeps what is already known
// instead of letting an absent value blank it out.

import { visibleOr } from '../display';
import { compareIps, sortByIp } from './ip';

/** One open TCP port of a host. */
export interface OpenPort {
	port: number;
	state: string;
	protocol: string | null;
	latencyMs: number | null;
}

/** One scanned host. */
export interface HostRecord {
	ip: string;
	mac: string | null;
	hostname: string | null;
	vendor: string | null;
	status: string;
	lastSeen?: number;
	openPorts: OpenPort[];
}

/** The record that `newer` makes of an address already known as `older`. */
export function mergeHost(older: HostRecord | undefined, newer: HostRecord): HostRecord {
	if (!older) return newer;
	return {
		...older,
		...newer,
		hostname: newer.hostname ?? older.hostname,
		mac: newer.mac ?? older.mac,
		vendor: newer.vendor ?? older.vendor,
		openPorts: newer.openPorts.length > 0 ? newer.openPorts : older.openPorts
	};
}

/** `open` with the record's own key order: port, state, protocol, latencyMs. */
export function openPortInRecordOrder(open: OpenPort): OpenPort {
	return { port: open.port, state: open.state, protocol: open.protocol, latencyMs: open.latencyMs };
}

/**
 * `host` with the record's own key order (ip, mac, hostname, vendor, status,
 * lastSeen when present, openPorts), whatever order its keys came in: a host
 * restored from the session arrives in record order, one from a live event
 * with its keys sorted, and a merge keeps the older record's order.
 */
export function hostInRecordOrder(host: HostRecord): HostRecord {
	return {
		ip: host.ip,
		mac: host.mac,
		hostname: host.hostname,
		vendor: host.vendor,
		status: host.status,
		...(host.lastSeen === undefined ? {} : { lastSeen: host.lastSeen }),
		openPorts: host.openPorts.map(openPortInRecordOrder)
	};
}

/** A copy of `hosts` in address order. */
export function sortHosts(hosts: readonly HostRecord[]): HostRecord[] {
	return sortByIp(hosts, 'ip');
}

/**
 * Folds the stored list of the last scan into the shown one: a fetched record
 * replaces the shown one of its address, except that an empty port list
 * keeps the ports already shown (the stored list may predate the ports this
 * view received as events). Answers a new sorted list.
 */
export function mergeFetchedHosts(shown: readonly HostRecord[], fetched: readonly HostRecord[]): HostRecord[] {
	const byIp = new Map(shown.map((host) => [host.ip, host] as const));
	for (const host of fetched) {
		const known = byIp.get(host.ip);
		byIp.set(host.ip, known && host.openPorts.length === 0 ? { ...host, openPorts: known.openPorts } : host);
	}
	return sortHosts([...byIp.values()]);
}

/** One row of the port summary: a port and the hosts that have it open. */
export interface PortSummaryRow {
	port: number;
	protocol: string | null;
	hosts: string[];
	count: number;
}

const OPEN = 'open';

/** Open ports across all hosts, by port number; other states are left out. */
export function portSummary(hosts: readonly HostRecord[]): PortSummaryRow[] {
	const rows = new Map<number, { protocol: string | null; hosts: Set<string> }>();
	for (const host of hosts) {
		for (const open of host.openPorts) {
			if (open.state !== OPEN) continue;
			let row = rows.get(open.port);
			if (!row) {
				row = { protocol: null, hosts: new Set() };
				rows.set(open.port, row);
			}
			if (row.protocol === null && open.protocol) row.protocol = open.protocol;
			row.hosts.add(host.ip);
		}
	}
	return [...rows.entries()]
		.sort(([a], [b]) => a - b)
		.map(([port, row]) => {
			const ips = [...row.hosts].sort(compareIps);
			return { port, protocol: row.protocol, hosts: ips, count: ips.length };
		});
}

/** The export text of one host's ports: "22/ssh;80/http;8081". */
export function portsCell(host: HostRecord): string {
	return host.openPorts.map((open) => (open.protocol === null ? String(open.port) : `${open.port}/${open.protocol}`)).join(';');
}

/** A host's name as shown (a reverse lookup's or mDNS answer, hidden controls made visible), or `empty`. */
export const hostNameText = (host: Pick<HostRecord, 'hostname'>, empty = '—'): string => visibleOr(host.hostname, empty);
