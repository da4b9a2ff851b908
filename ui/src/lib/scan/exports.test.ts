import { describe, expect, it } from 'vitest';
import { csvText } from '../export';
import { SCAN_CSV_HEADER, scanCsvRows } from './exports';
import { host, port } from './testing';

describe('scan CSV', () => {
	it('has the header and one row per host in list order, null cells empty', () => {
		const hosts = [
			host('10.0.0.2', { hostname: 'nas', mac: 'aa:bb:cc:dd:ee:ff', vendor: 'Acme, Inc.', openPorts: [port(22, 'ssh'), port(8081, null)] }),
			host('10.0.0.10')
		];
		expect(csvText(SCAN_CSV_HEADER, scanCsvRows(hosts))).toBe(
			'ip,hostname,mac,vendor,status,ports\n' + '10.0.0.2,nas,aa:bb:cc:dd:ee:ff,"Acme, Inc.",online,22/ssh;8081\n' + '10.0.0.10,,,,online,'
		);
	});

	it('defuses a host name from the network that a spreadsheet would run', () => {
		const rows = scanCsvRows([host('10.0.0.3', { hostname: '=cmd|"/c calc"!A1' })]);
		expect(csvText(SCAN_CSV_HEADER, rows).split('\n')[1]).toBe(`10.0.0.3,"'=cmd|""/c calc""!A1",,,online,`);
	});
});
