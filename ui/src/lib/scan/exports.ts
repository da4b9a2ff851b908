// The scan result as the Export menu writes it.

import { downloadCsv, downloadJson, exportFileName, type CsvCell } from '../export';
import { portsCell, type HostRecord } from './hosts';

export const SCAN_CSV_HEADER = ['ip', 'hostname', 'mac', 'vendor', 'status', 'ports'] as const;

/** One CSV row per host, in list order. */
export function scanCsvRows(hosts: readonly HostRecord[]): CsvCell[][] {
	return hosts.map((host) => [host.ip, host.hostname, host.mac, host.vendor, host.status, portsCell(host)]);
}

export function exportScanJson(hosts: readonly HostRecord[], nowMs: number = Date.now()): void {
	downloadJson(exportFileName('scan', 'json', nowMs), hosts);
}

export function exportScanCsv(hosts: readonly HostRecord[], nowMs: number = Date.now()): void {
	downloadCsv(exportFileName('scan', 'csv', nowMs), SCAN_CSV_HEADER, scanCsvRows(hosts));
}
