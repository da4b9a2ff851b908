import { describe, expect, it } from 'vitest';
import { MAIN_TABS, MORE_ENTRIES, NAV_ENTRIES, isCurrentEntry } from './nav';

describe('the navigation', () => {
	it('lists the twelve views once each, the tabs and the More menu among them', () => {
		const paths = NAV_ENTRIES.map((entry) => entry.path);
		expect(paths).toEqual(['/', '/probe', '/ping', '/topology', '/traffic', '/traceroute', '/dns', '/http', '/bandwidth', '/wol', '/snmp', '/settings']);
		expect([...MAIN_TABS, ...MORE_ENTRIES].map((entry) => entry.path).sort()).toEqual(paths.slice(1).sort());
	});

	it.each([
		{ pathname: '/', path: '/', current: true },
		{ pathname: '/probe', path: '/', current: false },
		{ pathname: '/ping', path: '/ping', current: true },
		{ pathname: '/ping/details', path: '/ping', current: true },
		// A longer name that only starts alike is another view.
		{ pathname: '/pinger', path: '/ping', current: false },
		{ pathname: '/traffic', path: '/traceroute', current: false }
	])('$pathname is current for $path: $current', ({ pathname, path, current }) => {
		expect(isCurrentEntry(pathname, path)).toBe(current);
	});
});
