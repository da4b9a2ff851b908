// The page's one subscription to the back end's task events, and the
// dashboard refresh they and a timer drive.
//
// Every event is subscribed once per page, for the whole run, and routed to
// its task store; the store's gate decides whether it applies. The shell
// reacts only to what a store accepted: a log line, a dashboard refresh. The
// scan store is handed in by the root layout, since it lives with the scan
// view.

import { getDashboard, getScanHosts, listen } from '$lib/bridge';
import type { ScanStoreHooks } from '$lib/tasks/types';
import type { HostRecord, OpenPort, PingUpdate, SnmpUpdate, TracerouteHop, TrafficUpdate } from '$lib/types';
import { onPingUpdate, pingDoneEvent, pingUpdateEvent } from './ping';
import { homeSession, patchHome, patchHomeStats, pushLog, refreshTick } from './shell';
import { onSnmpError, onSnmpUpdate, refreshSnmpDevices, snmpDoneEvent, snmpErrorEvent, snmpUpdateEvent } from './snmp';
import { tracerouteDoneEvent, tracerouteHopEvent, tracerouteNameEvent } from './traceroute';
import { onTrafficSample, trafficDoneEvent, trafficSession, trafficUpdateEvent } from './traffic';

/** The dashboard is read again this often for the rest of the run. */
export const DASHBOARD_REFRESH_MS = 5000;

/** One ping log line per this many samples of a target. */
const PING_LOG_EVERY = 30;

/** A progress step this large (in percent) is logged even within one phase. */
const PROGRESS_LOG_STEP = 25;

let scanStore: ScanStoreHooks | null = null;
let registered = false;

function countOnline(hosts: readonly HostRecord[]): number {
	return hosts.filter((host) => host.status === 'online').length;
}

/**
 * Reads the dashboard figures and the hosts to show. While a scan runs its
 * own hosts are shown (the back end's list changes only at the scan's end).
 * Any failure ends the refresh silently; the shown values stay.
 */
export async function refreshDashboard(): Promise<void> {
	try {
		const stats = { ...(await getDashboard()) };
		// Between two samples the back end may report 0; the last shown rate
		// is more truthful while the monitor still runs.
		const shownRate = homeSession.get().stats.trafficRxPerSec;
		if (trafficSession.get().running && stats.trafficRxPerSec === 0 && shownRate !== 0) {
			stats.trafficRxPerSec = shownRate;
		}
		if (scanStore?.isRunning()) {
			const hosts = scanStore.hosts();
			stats.onlineHosts = countOnline(hosts);
			patchHome({ stats, hosts });
			return;
		}
		const hosts = await getScanHosts();
		patchHome({ stats, hosts: Array.isArray(hosts) ? hosts : [] });
	} catch {
		// A background read; the next tick tries again.
	}
}

export { refreshSnmpDevices } from './snmp';

type Fields = Record<string, unknown>;

function isObject(value: unknown): value is Fields {
	return typeof value === 'object' && value !== null;
}

function fieldsOf(payload: unknown): Fields {
	return isObject(payload) ? payload : {};
}

function text(value: unknown): string {
	return typeof value === 'string' ? value : String(value ?? '');
}

// The scan's progress is logged at each phase change, at 100 % and at steps
// of at least 25 %; the memory spans the page's run, not one scan.
let loggedPhase = 0;
let loggedPercent = -1;

function logProgress(phase: number, percent: number, current: number, total: number): void {
	if (phase === loggedPhase && percent !== 100 && percent - loggedPercent < PROGRESS_LOG_STEP) return;
	loggedPhase = phase;
	loggedPercent = percent;
	pushLog(`Probe phase ${phase}: ${percent}% (${current}/${total})`);
}

function rttText(rttMs: number | null): string {
	return rttMs === null ? 'timeout' : `${rttMs.toFixed(1)}ms`;
}

function handlers(scan: ScanStoreHooks): Array<[string, (payload: unknown) => void]> {
	return [
		['probe:host', (payload) => {
			const p = fieldsOf(payload);
			if (isObject(p.host)) scan.hostEvent(p.taskId, p.host as unknown as HostRecord);
		}],
		['probe:ports', (payload) => {
			const p = fieldsOf(payload);
			scan.portsEvent(p.taskId, text(p.ip), Array.isArray(p.openPorts) ? (p.openPorts as OpenPort[]) : []);
		}],
		['probe:progress', (payload) => {
			const p = fieldsOf(payload);
			const progress = {
				phase: Number(p.phase),
				percent: Number(p.percent),
				current: Number(p.current),
				total: Number(p.total)
			};
			if (scan.progressEvent(p.taskId, progress)) {
				logProgress(progress.phase, progress.percent, progress.current, progress.total);
			}
		}],
		['probe:done', (payload) => {
			const p = fieldsOf(payload);
			const cancelled = p.cancelled === true;
			if (!scan.doneEvent(p.taskId, cancelled)) return;
			scan.finish();
			void refreshDashboard();
			pushLog(cancelled ? 'Probe cancelled' : 'Probe finished');
		}],
		['probe:error', (payload) => {
			const p = fieldsOf(payload);
			// Never held back: an error before the answer is the start's own
			// failure, which the start command reports itself.
			if (!scan.isCurrentTask(p.taskId)) return;
			const message = text(p.message);
			const mapped = scan.mapProbeError(message);
			scan.showProbeError(mapped.message, typeof p.code === 'string' ? p.code : mapped.code);
			pushLog(`Probe error: ${message}`, 'error');
		}],
		['ping:update', (payload) => void pingUpdateEvent(payload as PingUpdate)],
		['ping:done', (payload) => {
			if (!pingDoneEvent(fieldsOf(payload).taskId)) return;
			void refreshDashboard();
			pushLog('Ping stopped');
		}],
		['snmp:update', (payload) => void snmpUpdateEvent(payload as SnmpUpdate)],
		['snmp:done', (payload) => {
			if (snmpDoneEvent(fieldsOf(payload).taskId)) void refreshDashboard();
		}],
		['snmp:error', (payload) => {
			const p = fieldsOf(payload);
			snmpErrorEvent(p.taskId, text(p.message));
		}],
		['traffic:update', (payload) => void trafficUpdateEvent(payload as TrafficUpdate)],
		['traffic:done', (payload) => {
			if (trafficDoneEvent(fieldsOf(payload).taskId)) void refreshDashboard();
		}],
		['traceroute:hop', (payload) => {
			const p = fieldsOf(payload);
			if (isObject(p.hop)) tracerouteHopEvent(p.taskId, p.hop as unknown as TracerouteHop);
		}],
		['traceroute:name', (payload) => {
			const p = fieldsOf(payload);
			tracerouteNameEvent(p.taskId, Number(p.hop), text(p.hostname));
		}],
		['traceroute:done', (payload) => {
			const p = fieldsOf(payload);
			tracerouteDoneEvent(p.taskId, p.cancelled, p.message);
		}]
	];
}

function wireStoreListeners(scan: ScanStoreHooks): void {
	scan.onProbeHostsFlushed(({ newIps }) => {
		const hosts = scan.hosts();
		if (hosts.length > 0) patchHome({ hosts, stats: { ...homeSession.get().stats, onlineHosts: countOnline(hosts) } });
		for (const ip of newIps) pushLog(`Host found: ${ip}`);
	});
	onPingUpdate((update) => {
		if (update.seq % PING_LOG_EVERY === 1) pushLog(`Ping ${update.target}: ${rttText(update.rttMs)}`);
	});
	onTrafficSample((sample) => patchHomeStats({ trafficRxPerSec: sample.rxBytesPerSec + sample.txBytesPerSec }));
	onSnmpUpdate(() => void refreshSnmpDevices());
	onSnmpError((message) => {
		void refreshSnmpDevices();
		pushLog(`SNMP error: ${message}`, 'error');
	});
}

/**
 * Once per page (later calls do nothing): starts the background refreshes,
 * wires the store hooks, then subscribes to the fifteen task events one
 * after the other. A failed subscription ends the sequence silently.
 */
export async function registerBackendListeners(scan: ScanStoreHooks): Promise<void> {
	if (registered) return;
	registered = true;
	scanStore = scan;
	void refreshDashboard();
	void refreshSnmpDevices();
	wireStoreListeners(scan);
	setInterval(() => void refreshDashboard(), DASHBOARD_REFRESH_MS);
	// Runs once at subscription and again on every Refresh.
	refreshTick.subscribe(() => void refreshDashboard());
	for (const [event, handle] of handlers(scan)) {
		try {
			await listen<unknown>(event, ({ payload }) => handle(payload));
		} catch {
			return;
		}
	}
}
