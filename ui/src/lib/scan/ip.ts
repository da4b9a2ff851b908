// Address ordering shared by every list of hosts in the window.
//
// Texts are compared as addresses where they parse: IPv4 before IPv6 before
// anything else, numerically within a family, so 10.0.0.9 comes before
// 10.0.0.10. A zone suffix ("%eth0") is ignored for the numeric part, which
// places a link-local address with a zone beside the same address without
// one. Ties (and texts that are no address at all) fall back to the locale's
// text order, so the result is a total order and sorting is stable across
// runs. The parser is deliberately strict (no embedded IPv4 in IPv6, no
// brackets): the back end writes addresses in their standard text form, and
// anything else is better shown last than guessed at.

/** Rank of a parsed text: lower families sort first. */
const FAMILY_V4 = 4;
const FAMILY_V6 = 6;
const FAMILY_OTHER = 99;

const IPV4_PARTS = 4;
const IPV6_GROUPS = 8;
const MAX_OCTET = 255;

const DECIMAL = /^[0-9]+$/;
const HEX_GROUP = /^[0-9a-fA-F]{1,4}$/;

interface ParsedIp {
	family: number;
	numbers: number[];
}

function parseV4(text: string): number[] | null {
	const parts = text.split('.');
	if (parts.length !== IPV4_PARTS) return null;
	const numbers: number[] = [];
	for (const part of parts) {
		if (!DECIMAL.test(part)) return null;
		const value = Number(part);
		if (value > MAX_OCTET) return null;
		numbers.push(value);
	}
	return numbers;
}

function parseGroups(text: string): number[] | null {
	if (text === '') return [];
	const groups: number[] = [];
	for (const group of text.split(':')) {
		if (!HEX_GROUP.test(group)) return null;
		groups.push(parseInt(group, 16));
	}
	return groups;
}

function parseV6(text: string): number[] | null {
	const halves = text.split('::');
	if (halves.length > 2) return null;
	if (halves.length === 1) {
		const groups = parseGroups(text);
		return groups !== null && groups.length === IPV6_GROUPS ? groups : null;
	}
	const head = parseGroups(halves[0] ?? '');
	const tail = parseGroups(halves[1] ?? '');
	if (head === null || tail === null) return null;
	// "::" stands for at least one zero group.
	const missing = IPV6_GROUPS - head.length - tail.length;
	if (missing < 1) return null;
	return [...head, ...new Array<number>(missing).fill(0), ...tail];
}

function parseIp(raw: string): ParsedIp {
	let text = raw.trim();
	const zone = text.indexOf('%');
	if (zone >= 0) text = text.slice(0, zone);
	if (text.includes('.')) {
		const v4 = parseV4(text);
		if (v4) return { family: FAMILY_V4, numbers: v4 };
	}
	if (text.includes(':')) {
		const v6 = parseV6(text);
		if (v6) return { family: FAMILY_V6, numbers: v6 };
	}
	return { family: FAMILY_OTHER, numbers: [] };
}

/** Orders two address texts; a negative result puts `a` first. */
export function compareIps(a: string, b: string): number {
	return compareParsed(parseIp(a), a, parseIp(b), b);
}

function compareParsed(left: ParsedIp, a: string, right: ParsedIp, b: string): number {
	if (left.family !== right.family) return left.family - right.family;
	const length = Math.max(left.numbers.length, right.numbers.length);
	for (let i = 0; i < length; i++) {
		const difference = (left.numbers[i] ?? 0) - (right.numbers[i] ?? 0);
		if (difference !== 0) return difference;
	}
	return a.localeCompare(b);
}

/**
 * A copy of `list` in address order of the text that `key` picks from each
 * element: a property name (`'ip'`) or a function.
 */
export function sortByIp<T>(list: readonly T[], key: keyof T | ((item: T) => string)): T[] {
	const pick = typeof key === 'function' ? key : (item: T) => String(item[key]);
	// Each text is parsed once, not on every comparison: a scan's host list is
	// sorted again on every update.
	const keyed = list.map((item) => {
		const text = pick(item);
		return { item, text, parsed: parseIp(text) };
	});
	keyed.sort((x, y) => compareParsed(x.parsed, x.text, y.parsed, y.text));
	return keyed.map((entry) => entry.item);
}

/**
 * The name a PTR query asks for: a dotted four-part text is reversed under
 * in-addr.arpa; anything else goes to the resolver as typed.
 */
export function reverseName(ip: string): string {
	const parts = ip.split('.');
	if (parts.length !== IPV4_PARTS) return ip;
	return `${parts.reverse().join('.')}.in-addr.arpa`;
}
