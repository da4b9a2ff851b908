// The views of the navigation, in the order the side navigation lists them,
// with the dictionary key of each label (nav.<key>).

export interface NavEntry {
	path: string;
	key: 'home' | 'probe' | 'ping' | 'topology' | 'traffic' | 'traceroute' | 'dns' | 'http' | 'bandwidth' | 'wol' | 'snmp' | 'settings';
}

export const NAV_ENTRIES: readonly NavEntry[] = [
	{ path: '/', key: 'home' },
	{ path: '/probe', key: 'probe' },
	{ path: '/ping', key: 'ping' },
	{ path: '/topology', key: 'topology' },
	{ path: '/traffic', key: 'traffic' },
	{ path: '/traceroute', key: 'traceroute' },
	{ path: '/dns', key: 'dns' },
	{ path: '/http', key: 'http' },
	{ path: '/bandwidth', key: 'bandwidth' },
	{ path: '/wol', key: 'wol' },
	{ path: '/snmp', key: 'snmp' },
	{ path: '/settings', key: 'settings' }
];

function entry(path: string): NavEntry {
	const found = NAV_ENTRIES.find((candidate) => candidate.path === path);
	if (!found) throw new Error(`no navigation entry for ${path}`);
	return found;
}

/** The title bar's four tabs. */
export const MAIN_TABS: readonly NavEntry[] = ['/probe', '/ping', '/topology', '/traffic'].map(entry);

/** The title bar's "More" menu. */
export const MORE_ENTRIES: readonly NavEntry[] = ['/traceroute', '/dns', '/http', '/bandwidth', '/wol', '/snmp', '/settings'].map(
	entry
);

/** Side navigation: an entry is current for its own path and, except the root, for paths below it. */
export function isCurrentEntry(pathname: string, path: string): boolean {
	if (pathname === path) return true;
	return path !== '/' && pathname.startsWith(`${path}/`);
}
