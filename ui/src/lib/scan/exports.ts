// The scan result as the Export menu writes it.

import { downloadCsv, downloadJson, exportFileName, type CsvCell } from '../export';
import { hostInRecordOrder, portsCell, type HostRecord } from './hosts';

export const SCAN_CSV_HEADER = ['ip', 'hostname', 'mac', 'vendor', 'status', 'ports'] as const;

/** One CSV row per host, in list order. */
export function scanCsvRows(hosts: readonly HostRecord[]): CsvCell[][] {
	return hosts.map((host) => [host.ip, host.hostname, host.mac, host.vendor, host.status, portsCell(host)]);
}

/** What the JSON export writes: every host in list order, each with the record's key order. */
export function scanJsonValue(hosts: readonly HostRecord[]): HostRecord[] {
	return hosts.map(hostInRecordOrder);
}

export function exportScanJson(hosts: readonly HostRecord[], nowMs: number = Date.now()): void {
	downloadJson(exportFileName('scan', 'json', nowMs), scanJsonValue(hosts));
}

export function exportScanCsv(hosts: readonly HostRecord[], nowMs: number = Date.now()): void {
	downloadCsv(exportFileName('scan', 'csv', nowMs), SCAN_CSV_HEADER, scanCsvRows(hosts));
}
