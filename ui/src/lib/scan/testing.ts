// Small builders for the scan tests.

import type { HostRecord, OpenPort } from './hosts';

export function host(ip: string, fields: Partial<HostRecord> = {}): HostRecord {
	return { ip, mac: null, hostname: null, vendor: null, status: 'online', lastSeen: 1_700_000_000, openPorts: [], ...fields };
}

export function port(number: number, protocol: string | null = null, fields: Partial<OpenPort> = {}): OpenPort {
	return { port: number, state: 'open', protocol, latencyMs: 3, ...fields };
}
