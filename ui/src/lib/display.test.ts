import { describe, expect, it } from 'vitest';
import { visibleOr, visibleText } from './display';
import { dnsHeading, dnsHistorySummary, dnsRecordText } from '$stores/dns';
import { httpUrlText } from '$stores/http';
import { hostNameText } from './scan/hosts';
import { snmpErrorText, snmpValueText, sysNameText } from './snmp/devices';
import { nodeFullText } from './topology/labels';
import { nodeCaption } from './topology/layout';
import { node } from './topology/testing';
import { hopName, tracerouteCsvRows } from './traceroute/hops';
import type { DnsQueryResult, TracerouteHop } from './types';

describe('visibleText', () => {
	it.each([
		// The fault: an override control makes "\u202E RTL" read backwards.
		{ text: '\u202E RTL', shown: '\\u202E RTL' },
		{ text: 'a\u202Ab\u202Bc\u202Cd\u202De', shown: 'a\\u202Ab\\u202Bc\\u202Cd\\u202De' },
		{ text: '\u2066x\u2067y\u2068z\u2069', shown: '\\u2066x\\u2067y\\u2068z\\u2069' },
		{ text: 'ok\u0000evil', shown: 'ok\\u0000evil' },
		{ text: 'bell\u0007 esc\u001B[31m', shown: 'bell\\u0007 esc\\u001B[31m' },
		{ text: '\u0001\u0008\u000B\u000C\u000E\u001F', shown: '\\u0001\\u0008\\u000B\\u000C\\u000E\\u001F' },
		// Layout white space stays: multi-line agent descriptions keep their lines.
		{ text: 'line one\r\nline\ttwo\n', shown: 'line one\r\nline\ttwo\n' },
		// Neighbours of the hidden ranges are ordinary text.
		{ text: '\u2029\u202F\u2065\u206A \u0020~', shown: '\u2029\u202F\u2065\u206A \u0020~' },
		{ text: '路由器 ✓ é', shown: '路由器 ✓ é' },
		{ text: '', shown: '' }
	])('$shown', ({ text, shown }) => {
		expect(visibleText(text)).toBe(shown);
	});

	it('fills a missing or empty text', () => {
		expect([visibleOr(null, '—'), visibleOr(undefined, '—'), visibleOr('', '—'), visibleOr('\u202E', '—')]).toEqual([
			'—',
			'—',
			'—',
			'\\u202E'
		]);
	});
});

const HOSTILE = 'ok\u0000\u202Eevil\u0007';
const SHOWN = 'ok\\u0000\\u202Eevil\\u0007';

const dnsAnswer: DnsQueryResult = { name: HOSTILE, recordType: 'TXT', ttl: 60, records: [HOSTILE], latencyMs: 3 };
const hop: TracerouteHop = { hop: 4, ip: '10.99.0.1', hostname: HOSTILE, rttMs: [1] };

describe('every view that shows network text shows it through visibleText', () => {
	// Each row: a view's text helper applied to the hostile text, and what must show.
	it.each<{ view: string; shown: () => string; expected: string }>([
		{ view: 'DNS heading', shown: () => dnsHeading(dnsAnswer), expected: `${SHOWN} / TXT` },
		{ view: 'DNS record', shown: () => dnsRecordText(HOSTILE), expected: SHOWN },
		{ view: 'DNS history line', shown: () => dnsHistorySummary(dnsAnswer), expected: `${SHOWN} · 3 ms` },
		{ view: 'HTTP final URL', shown: () => httpUrlText(`http://h/${HOSTILE}`), expected: `http://h/${SHOWN}` },
		{ view: 'SNMP value', shown: () => snmpValueText(HOSTILE), expected: SHOWN },
		{ view: 'SNMP sysName', shown: () => sysNameText(HOSTILE), expected: SHOWN },
		{ view: 'SNMP error', shown: () => snmpErrorText(`invalid snmp host: ${HOSTILE}`, 'hint'), expected: `invalid snmp host: ${SHOWN}` },
		{ view: 'scan host name', shown: () => hostNameText({ hostname: HOSTILE }), expected: SHOWN },
		{ view: 'traceroute hop name', shown: () => hopName(hop), expected: SHOWN },
		{ view: 'topology caption', shown: () => nodeCaption(node('10.0.0.7', { label: '\u202Eabc' })), expected: '\\u202Eabc' },
		{ view: 'topology card', shown: () => nodeFullText(node('10.0.0.7', { label: HOSTILE })), expected: `${SHOWN} · 10.0.0.7` }
	])('$view', ({ shown, expected }) => {
		expect(shown()).toBe(expected);
	});

	it('the empty forms keep their dash', () => {
		expect([sysNameText(null), hostNameText({ hostname: null }), hostNameText({ hostname: '' }, ''), hopName({ ...hop, hostname: null })]).toEqual([
			'—',
			'—',
			'',
			'—'
		]);
	});

	it('exports keep the text as received', () => {
		expect(tracerouteCsvRows([hop])[0]?.[2]).toBe(HOSTILE);
	});
});

describe('the SNMP error line', () => {
	it.each([
		{ message: 'ReceiveError', shown: 'No answer (ReceiveError)' },
		{ message: ' ReceiveError\n', shown: 'No answer (ReceiveError)' },
		{ message: 'CommunityMismatch', shown: 'CommunityMismatch' },
		{ message: 'ReceiveErrors', shown: 'ReceiveErrors' },
		{ message: 'empty host', shown: 'empty host' }
	])('$message', ({ message, shown }) => {
		expect(snmpErrorText(message, 'No answer')).toBe(shown);
	});
});
