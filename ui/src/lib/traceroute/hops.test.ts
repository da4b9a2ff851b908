import { describe, expect, it } from 'vitest';
import { csvText } from '../export';
import type { TracerouteHop } from '../types';
import { rttText, TRACEROUTE_CSV_HEADER, tracerouteCsvRows, unreachableMark } from './hops';

describe('rttText', () => {
	it.each<{ rtt: number[]; text: string }>([
		{ rtt: [12.345, -1, 8], text: '12.3 / * / 8.0' },
		{ rtt: [-1, -1, -1], text: '* / * / *' },
		// An answer in well under a tenth of a millisecond is still an answer, not a loss,
		// and does not read as zero.
		{ rtt: [0, 0.04], text: '0.0 / 0.04' },
		{ rtt: [0.0123], text: '0.01' },
		{ rtt: [0.05, 999.96], text: '0.1 / 1000.0' },
		{ rtt: [7.25], text: '7.3' },
		{ rtt: [], text: '' }
	])('$rtt reads "$text"', ({ rtt, text }) => {
		expect(rttText(rtt)).toBe(text);
	});
});

describe('unreachableMark', () => {
	const hop = (unreachable?: string): TracerouteHop => ({ hop: 1, ip: '10.0.0.1', hostname: null, rttMs: [1], ...(unreachable === undefined ? {} : { unreachable }) }) as TracerouteHop;
	it.each<{ unreachable: string | undefined; mark: string }>([
		{ unreachable: 'host', mark: '!H' },
		{ unreachable: 'network', mark: '!N' },
		{ unreachable: 'protocol', mark: '!P' },
		{ unreachable: 'port', mark: '!U' },
		{ unreachable: 'prohibited', mark: '!X' },
		// Every hop that did not end the trace carries no field.
		{ unreachable: undefined, mark: '' },
		// A kind this view does not know still shows that the trace ended there,
		// and a key of the object's prototype is not taken for one.
		{ unreachable: 'source-route', mark: '!' },
		{ unreachable: 'constructor', mark: '!' }
	])('$unreachable marks "$mark"', ({ unreachable, mark }) => {
		expect(unreachableMark(hop(unreachable))).toBe(mark);
	});
});

describe('traceroute CSV', () => {
	const hop = (number: number, ip: string | null, hostname: string | null, rttMs: number[]): TracerouteHop => ({ hop: number, ip, hostname, rttMs });

	it('writes hop, address or "*", name or nothing, and the RTT text', () => {
		const rows = tracerouteCsvRows([hop(1, '10.0.0.1', 'gw.lan', [1.26, 0.9, 1]), hop(2, null, null, [-1, -1, -1])]);
		expect(csvText(TRACEROUTE_CSV_HEADER, rows)).toBe('hop,ip,hostname,rtt_ms\n1,10.0.0.1,gw.lan,1.3 / 0.9 / 1.0\n2,*,,* / * / *');
	});

	it('defuses a router name from the network that a spreadsheet would run', () => {
		const rows = tracerouteCsvRows([hop(3, '10.0.3.1', '=HYPERLINK("http://x","y")', [2])]);
		expect(csvText(TRACEROUTE_CSV_HEADER, rows).split('\n')[1]).toBe(`3,10.0.3.1,"'=HYPERLINK(""http://x"",""y"")",2.0`);
	});
});
