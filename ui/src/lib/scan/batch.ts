// The scan's pending batch: what arrived since the last store update.
//
// A large scan sends thousands of events; drawing after each would stall the
// window, so events collect here and the store applies them together. Hosts
// are merged with what is pending as they come; ports wait for the flush,
// where they are applied after every batched host, so
// the ports of a host first reported in the same batch are not lost. Ports
// of an address the view has never seen are dropped: the host event that
// precedes every port scan has gone missing, and a record made up from a port
// list alone would lack everything the list shows.

import type { ProbeProgress } from '$lib/types';
import { mergeHost, sortHosts, type HostRecord, type OpenPort } from './hosts';

/** How long events collect before one store update. */
export const PROBE_FLUSH_MS = 150;

export const IDLE_PROGRESS: Readonly<ProbeProgress> = Object.freeze({ phase: 1, percent: 0, current: 0, total: 0 });

/** The part of the scan store that a flush changes. */
export interface ScanResult {
	hosts: HostRecord[];
	selectedIp: string | null;
	progress: ProbeProgress;
}

export class PendingBatch {
	readonly hosts = new Map<string, HostRecord>();
	readonly ports = new Map<string, OpenPort[]>();
	progress: ProbeProgress | null = null;

	get empty(): boolean {
		return this.hosts.size === 0 && this.ports.size === 0 && this.progress === null;
	}

	/**
	 * Adds a host report. Reports of one address merge here; the result merges
	 * with the shown record at the flush, which keeps the same values as
	 * merging each report into the shown record in turn.
	 */
	addHost(host: HostRecord): void {
		this.hosts.set(host.ip, mergeHost(this.hosts.get(host.ip), host));
	}

	addPorts(ip: string, openPorts: OpenPort[]): void {
		this.ports.set(ip, openPorts);
	}

	setProgress(progress: ProbeProgress): void {
		this.progress = progress;
	}

	clear(): void {
		this.hosts.clear();
		this.ports.clear();
		this.progress = null;
	}
}

/**
 * The result after `batch`, and the addresses it added in batch order. The
 * given result is not changed.
 */
export function applyBatch(result: ScanResult, batch: PendingBatch): { result: ScanResult; newIps: string[] } {
	const byIp = new Map(result.hosts.map((host) => [host.ip, host] as const));
	const newIps: string[] = [];
	for (const [ip, host] of batch.hosts) {
		const known = byIp.get(ip);
		if (!known) newIps.push(ip);
		byIp.set(ip, mergeHost(known, host));
	}
	for (const [ip, openPorts] of batch.ports) {
		const known = byIp.get(ip);
		if (known) byIp.set(ip, { ...known, openPorts });
	}
	const hosts = sortHosts([...byIp.values()]);
	return {
		result: {
			hosts,
			selectedIp: result.selectedIp ?? hosts[0]?.ip ?? null,
			progress: batch.progress ?? result.progress
		},
		newIps
	};
}
