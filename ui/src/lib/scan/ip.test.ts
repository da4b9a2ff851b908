import { describe, expect, it } from 'vitest';
import { compareIps, reverseName, sortByIp } from './ip';

describe('compareIps', () => {
	// Each row: a, b and the sign of compareIps(a, b).
	const cases: Array<[string, string, -1 | 0 | 1]> = [
		['10.0.0.9', '10.0.0.10', -1], // text order would put .10 first
		['10.0.0.10', '10.0.0.9', 1],
		['9.255.255.255', '10.0.0.0', -1], // the first octet decides
		['192.168.1.1', '192.168.1.1', 0],
		['255.255.255.255', '::', -1], // every IPv4 before every IPv6
		['::1', '0.0.0.0', 1],
		['fe80::2', 'fe80::10', -1], // groups are hexadecimal: 0x2 < 0x10
		['fe80::a', 'fe80::9', 1],
		['fe80::1', 'FE80::1', -1], // same number, locale text order
		['fe80::1%eth0', 'fe80::2', -1], // the zone does not count numerically
		['fe80::3%eth0', 'fe80::2', 1],
		['fe80::1%eth0', 'fe80::1', 1], // equal numbers: the texts decide, the zoned one is longer
		[' 10.0.0.2 ', '10.0.0.10', -1], // blanks around are ignored for the number
		['zzz', '::1', 1], // unparsable after every address
		['10.0.0.256', 'fe80::1', 1], // an octet above 255 is no IPv4 address
		['1.2.3', '::1', 1], // three parts are no IPv4 address
		['1..2.3', '::1', 1], // an empty part is no number
		['1.2.3.4.5', '::1', 1],
		['1::2::3', 'zzz', -1], // two "::" are invalid: both unparsable, text order
		['1:2:3:4:5:6:7:8:9', '::1', 1], // nine groups
		['1:2:3:4:5:6:7', '::1', 1], // seven groups without "::"
		['1:2:3:4:5:6:7::8', '::1', 1], // "::" must stand for at least one group
		['12345::', '::1', 1], // a group of five digits
		['::ffff:1.2.3.4', '::1', 1], // embedded IPv4 is not accepted
		['abc', 'abd', -1], // two unparsable texts: text order
		['1:2:3:4:5:6:7:8', '1::8', 1] // a full and a compressed text compare by value
	];

	it.each(cases)('%s vs %s', (a, b, sign) => {
		expect(Math.sign(compareIps(a, b))).toBe(sign);
	});

	it('sorts a mixed list into families, numerically within each', () => {
		const list = ['host', 'fe80::10', '10.0.0.10', 'fe80::2%wlan0', '10.0.0.9', '::1', '192.168.0.1', 'abc'];
		expect([...list].sort(compareIps)).toEqual([
			'10.0.0.9',
			'10.0.0.10',
			'192.168.0.1',
			'::1',
			'fe80::2%wlan0',
			'fe80::10',
			'abc',
			'host'
		]);
	});
});

describe('sortByIp', () => {
	const hosts = [{ ip: '10.0.0.10' }, { ip: '10.0.0.9' }, { ip: '::1' }, { ip: '10.0.0.1' }];

	it('answers a sorted copy by a property name and leaves the list alone', () => {
		const before = hosts.map((h) => h.ip);
		expect(sortByIp(hosts, 'ip').map((h) => h.ip)).toEqual(['10.0.0.1', '10.0.0.9', '10.0.0.10', '::1']);
		expect(hosts.map((h) => h.ip)).toEqual(before);
	});

	it('takes a function as the key', () => {
		const rows = [{ to: { addr: '10.0.0.10' } }, { to: { addr: '10.0.0.9' } }];
		expect(sortByIp(rows, (r) => r.to.addr).map((r) => r.to.addr)).toEqual(['10.0.0.9', '10.0.0.10']);
	});
});

describe('reverseName', () => {
	it.each([
		['192.168.1.20', '20.1.168.192.in-addr.arpa'],
		['10.0.0.1', '1.0.0.10.in-addr.arpa'],
		['fe80::1', 'fe80::1'], // not four dotted parts: unchanged
		['1.2.3', '1.2.3'],
		['printer.local', 'printer.local']
	])('%s -> %s', (ip, name) => {
		expect(reverseName(ip)).toBe(name);
	});
});
