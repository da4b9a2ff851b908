import { describe, expect, it } from 'vitest';
import { mergeFetchedHosts, mergeHost, portsCell, portSummary } from './hosts';
import { host, port } from './testing';

describe('mergeHost', () => {
	const older = host('10.0.0.5', {
		hostname: 'nas.lan',
		mac: 'aa:bb:cc:dd:ee:ff',
		vendor: 'Acme',
		lastSeen: 100,
		openPorts: [port(22, 'ssh')]
	});

	const cases: Array<{ name: string; newer: Partial<ReturnType<typeof host>>; expected: Partial<ReturnType<typeof host>> }> = [
		{
			name: 'a later report without a name keeps the name shown',
			newer: { hostname: null },
			expected: { hostname: 'nas.lan' }
		},
		{
			name: 'an empty port list keeps the ports shown',
			newer: { openPorts: [] },
			expected: { openPorts: [port(22, 'ssh')] }
		},
		{
			name: 'absent mac and vendor keep the known ones',
			newer: { mac: null, vendor: null },
			expected: { mac: 'aa:bb:cc:dd:ee:ff', vendor: 'Acme' }
		},
		{
			name: 'present values win, other fields always come from the newer record',
			newer: { hostname: 'nas.local', vendor: 'Other', status: 'offline', lastSeen: 200, openPorts: [port(80, 'http')] },
			expected: { hostname: 'nas.local', vendor: 'Other', status: 'offline', lastSeen: 200, openPorts: [port(80, 'http')] }
		}
	];

	it.each(cases)('$name', ({ newer, expected }) => {
		const merged = mergeHost(older, host('10.0.0.5', { lastSeen: older.lastSeen, ...newer }));
		expect(merged).toEqual({ ...older, ...expected });
	});

	it('takes the newer record unchanged when nothing is known', () => {
		const newer = host('10.0.0.6', { hostname: null });
		expect(mergeHost(undefined, newer)).toBe(newer);
	});

	it('leaves both records alone', () => {
		const before = structuredClone(older);
		const newer = host('10.0.0.5', { hostname: 'x' });
		mergeHost(older, newer);
		expect(older).toEqual(before);
		expect(newer.hostname).toBe('x');
	});
});

describe('mergeFetchedHosts', () => {
	it('replaces shown records, keeps shown ports over an empty fetched list, adds new ones in order', () => {
		const shown = [
			host('10.0.0.2', { hostname: 'old', openPorts: [port(22, 'ssh')] }),
			host('10.0.0.10', { hostname: 'ten', openPorts: [port(80, 'http')] })
		];
		const fetched = [
			host('10.0.0.10', { hostname: 'ten-new', openPorts: [port(443, 'https')] }),
			host('10.0.0.2', { hostname: 'two-new', openPorts: [] }),
			host('10.0.0.9')
		];
		expect(mergeFetchedHosts(shown, fetched)).toEqual([
			host('10.0.0.2', { hostname: 'two-new', openPorts: [port(22, 'ssh')] }),
			host('10.0.0.9'),
			host('10.0.0.10', { hostname: 'ten-new', openPorts: [port(443, 'https')] })
		]);
	});
});

describe('portSummary', () => {
	it('groups open ports by number, first protocol seen, hosts in address order', () => {
		const hosts = [
			host('10.0.0.10', { openPorts: [port(80, null), port(22, 'ssh')] }),
			host('10.0.0.9', { openPorts: [port(80, 'http'), port(3306, 'mysql', { state: 'filtered' })] }),
			host('10.0.0.3', { openPorts: [port(80, 'http-alt'), port(80, 'http')] }) // a duplicate port
		];
		expect(portSummary(hosts)).toEqual([
			{ port: 22, protocol: 'ssh', hosts: ['10.0.0.10'], count: 1 },
			// 10.0.0.10 came first without a protocol; the first non-empty one is 10.0.0.9's
			{ port: 80, protocol: 'http', hosts: ['10.0.0.3', '10.0.0.9', '10.0.0.10'], count: 3 }
		]);
	});

	it('has no protocol for a port nobody named', () => {
		expect(portSummary([host('10.0.0.1', { openPorts: [port(9999, '')] })])).toEqual([
			{ port: 9999, protocol: null, hosts: ['10.0.0.1'], count: 1 }
		]);
	});
});

describe('portsCell', () => {
	it.each([
		[[], ''],
		[[port(22, 'ssh')], '22/ssh'],
		[[port(22, 'ssh'), port(8081, null), port(443, 'https')], '22/ssh;8081;443/https']
	])('%j -> %s', (openPorts, cell) => {
		expect(portsCell(host('10.0.0.1', { openPorts }))).toBe(cell);
	});
});
