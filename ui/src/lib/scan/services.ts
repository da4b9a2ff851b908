// How a port's service is drawn: the pill's colour class and its text.

const DB_PROTOCOLS = new Set(['MYSQL', 'POSTGRESQL', 'REDIS', 'MONGODB']);
const REMOTE_DESKTOP = new Set(['RDP', 'VNC']);

/** CSS classes of the pill for a service name, in any letter case. */
export function serviceClass(protocol: string | null | undefined): string {
	if (!protocol) return 'pill pill-default';
	const name = protocol.toUpperCase();
	if (name.includes('HTTP')) return 'pill pill-http';
	if (name === 'SSH') return 'pill pill-ssh';
	if (REMOTE_DESKTOP.has(name)) return 'pill pill-rdp';
	if (DB_PROTOCOLS.has(name)) return 'pill pill-db';
	return 'pill pill-default';
}

/** The pill's text: the service name, else the port number. */
export function serviceLabel(open: { port: number; protocol: string | null }): string {
	return open.protocol?.trim() || String(open.port);
}
