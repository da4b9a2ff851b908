import { describe, expect, it } from 'vitest';
import { dictionaries, fill } from './index';

/** Every path of a nested dictionary with its text. */
function texts(node: object, prefix = ''): Map<string, unknown> {
	const out = new Map<string, unknown>();
	for (const [key, value] of Object.entries(node)) {
		const path = prefix === '' ? key : `${prefix}.${key}`;
		if (typeof value === 'object' && value !== null) for (const [inner, text] of texts(value, path)) out.set(inner, text);
		else out.set(path, value);
	}
	return out;
}

const english = texts(dictionaries['en-US']);
const chinese = texts(dictionaries['zh-CN']);
const placeholders = (text: unknown) => [...String(text).matchAll(/\{(\w+)\}/g)].map((match) => match[1]).sort();

describe('the dictionaries', () => {
	it('have the same 321 paths in 16 namespaces', () => {
		expect([...chinese.keys()].sort()).toEqual([...english.keys()].sort());
		expect(english.size).toBe(321);
		expect(Object.keys(dictionaries['en-US'])).toHaveLength(16);
	});

	it('hold a non-empty text at every path', () => {
		for (const [path, text] of [...english, ...chinese]) expect(typeof text === 'string' && text.trim() !== '', path).toBe(true);
	});

	it('carry the same placeholders in both languages', () => {
		for (const [path, text] of english) expect(placeholders(chinese.get(path)), path).toEqual(placeholders(text));
		expect(placeholders(english.get('probe.tooManyPorts'))).toEqual(['max']);
		expect(placeholders(english.get('ping.historyCap'))).toEqual(['max', 'shown', 'stored']);
	});

	it('leave nothing untranslated: a text alike in both is made of protocol words and names only', () => {
		const keptWords = new Set(['Quorvel', 'Ping', 'Traceroute', 'SNMP', 'ICMP', 'TCP', 'RTT', 'ms', 'URL', 'TTFB', 'TTL', 'Community', 'OID', 'IP', 'mDNS', 'MAC', 'English']);
		// The example addresses of the range field are the same in every language.
		const examples = new Set(['probe.rangePlaceholder']);
		for (const [path, text] of english) {
			if (chinese.get(path) !== text || examples.has(path)) continue;
			for (const word of String(text).match(/[A-Za-z]+/g) ?? []) expect(keptWords.has(word), `${path}: ${word}`).toBe(true);
		}
	});
});

describe('fill', () => {
	it.each<{ text: string; values: Record<string, string | number>; out: string }>([
		{ text: 'Too many ports (max {max})', values: { max: 512 }, out: 'Too many ports (max 512)' },
		{ text: 'List {shown} · cache {stored}/{max}', values: { shown: 100, stored: 2000, max: 2000 }, out: 'List 100 · cache 2000/2000' },
		// Only the first occurrence of each placeholder is replaced.
		{ text: '{max} and {max}', values: { max: 1 }, out: '1 and {max}' },
		// A value that looks like a replacement pattern is inserted literally.
		{ text: 'name: {name}', values: { name: '$&$1' }, out: 'name: $&$1' },
		{ text: 'no placeholder', values: { max: 3 }, out: 'no placeholder' }
	])('$out', ({ text, values, out }) => {
		expect(fill(text, values)).toBe(out);
	});
});
