import { describe, expect, it } from 'vitest';
import { pingLink, reverseDnsLink, topologyLink, tracerouteLink, wakeOnLanLink } from './links';

describe('host shortcuts', () => {
	it.each([
		[pingLink('10.0.0.5'), '/ping?target=10.0.0.5'],
		[tracerouteLink('fe80::1%eth0'), '/traceroute?target=fe80%3A%3A1%25eth0'], // the zone's % must not start an escape
		[reverseDnsLink('192.168.1.20'), '/dns?name=20.1.168.192.in-addr.arpa&type=PTR'],
		[reverseDnsLink('fd00::1'), '/dns?name=fd00%3A%3A1&type=PTR'],
		[topologyLink('10.0.0.5'), '/topology?node=10.0.0.5'],
		[wakeOnLanLink('aa:bb:cc:dd:ee:ff'), '/wol?mac=aa%3Abb%3Acc%3Add%3Aee%3Aff']
	])('%s', (link, expected) => {
		expect(link).toBe(expected);
	});
});
