import { describe, expect, it } from 'vitest';
import { csvText } from '../export';
import { SCAN_CSV_HEADER, scanCsvRows, scanJsonValue } from './exports';
import { mergeHost, type HostRecord } from './hosts';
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

describe('scan JSON', () => {
	const RECORD_ORDER = ['ip', 'mac', 'hostname', 'vendor', 'status', 'lastSeen', 'openPorts'];
	const PORT_ORDER = ['port', 'state', 'protocol', 'latencyMs'];

	// As a live "probe:host" event delivers a host: its keys sorted.
	function fromEvent(ip: string): HostRecord {
		return JSON.parse(
			`{"hostname":"h","ip":"${ip}","lastSeen":1700000000,"mac":"aa:bb:cc:dd:ee:ff","openPorts":[{"latencyMs":3,"port":22,"protocol":"ssh","state":"open"}],"status":"online","vendor":null}`
		) as HostRecord;
	}

	it('writes every host with the record\'s key order, whatever road it came by', () => {
		const restored = host('10.0.0.1', { openPorts: [port(80, 'http')] });
		const live = fromEvent('10.0.0.2');
		// A merge keeps the older record's order: a restored host later reported live.
		const merged = mergeHost(fromEvent('10.0.0.3'), restored);
		const written = JSON.parse(JSON.stringify(scanJsonValue([restored, live, merged]))) as Record<string, unknown>[];
		for (const record of written) {
			expect(Object.keys(record)).toEqual(RECORD_ORDER);
			for (const open of record.openPorts as Record<string, unknown>[]) expect(Object.keys(open)).toEqual(PORT_ORDER);
		}
		expect(written.map((record) => record.ip)).toEqual(['10.0.0.1', '10.0.0.2', '10.0.0.1']);
		expect(written[1]).toEqual(fromEvent('10.0.0.2'));
	});

	it('leaves lastSeen out when the host has none, as the session file does', () => {
		const { lastSeen: _dropped, ...bare } = host('10.0.0.4');
		expect(Object.keys(scanJsonValue([bare])[0] ?? {})).toEqual(RECORD_ORDER.filter((key) => key !== 'lastSeen'));
	});
});
