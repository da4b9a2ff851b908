// The one gateway from the page to the desktop shell.
//
// The shell injects a frozen `window.__quorvel` object into our own page before
// any of our scripts run. Every other module goes through the functions here,
// so the shape of that object and the policy for its absence live in one place.
// Outside the shell (a plain browser) the object is missing and every call
// fails with a plain error instead of throwing a TypeError; unit tests put a
// recording fake in its place (./testing/fakeShell.ts).
//
// Below the shell's own calls comes one typed wrapper per command of the back
// end, each sending exactly its argument object. A failed command rejects
// with the back end's error text, a plain string; `errorText` is the one rule
// for turning any rejection into the text a view shows.

import { normalizeConfig, type AppConfig, type ConfigInput } from './config';
import type {
	BandwidthArgs,
	BandwidthResult,
	DashboardStats,
	DnsQueryArgs,
	DnsQueryResult,
	DownloadedUpdate,
	HostRecord,
	HttpProbeArgs,
	HttpProbeResult,
	PingStartArgs,
	ProbeStartArgs,
	Recents,
	RunningTask,
	SnmpDevice,
	SnmpEntry,
	SnmpGetArgs,
	SnmpStartArgs,
	TaskKind,
	Topology,
	TracerouteArgs,
	TrafficStartArgs,
	UpdateCheckResult,
	WolArgs
} from './types';

/** Removes an event subscription. */
export type Unlisten = () => void;

/** An event as the shell delivers it: the name and the decoded payload. */
export interface ShellEvent<T> {
	event: string;
	payload: T;
}

/** The window commands the shell answers itself. */
export interface ShellWindow {
	minimize(): Promise<void>;
	maximize(): Promise<void>;
	unmaximize(): Promise<void>;
	toggleMaximize(): Promise<void>;
	isMaximized(): Promise<boolean>;
	isVisible(): Promise<boolean>;
	close(): Promise<void>;
	startDragging(): Promise<void>;
	show(): Promise<void>;
	hide(): Promise<void>;
	setFocus(): Promise<void>;
	setBackgroundColor(rgba: [number, number, number, number]): Promise<void>;
}

/** What the shell's injected script provides. */
export interface ShellBridge {
	invoke(name: string, args?: Record<string, unknown> | ArrayBuffer | ArrayBufferView): Promise<unknown>;
	listen(event: string, handler: (event: ShellEvent<unknown>) => void): Promise<Unlisten>;
	window: ShellWindow;
	version(): Promise<string> | string;
}

declare global {
	interface Window {
		__quorvel?: ShellBridge;
	}
}

const MISSING_BRIDGE = 'not running inside the desktop shell';

function bridge(): ShellBridge {
	const found = typeof window === 'undefined' ? undefined : window.__quorvel;
	if (!found) throw new Error(MISSING_BRIDGE);
	return found;
}

/** True when the page runs inside the shell. */
export function hasShell(): boolean {
	return typeof window !== 'undefined' && window.__quorvel !== undefined;
}

/**
 * Calls a command of the program. Resolves with its answer; rejects with the
 * error text the program gave (a string), exactly as the user should read it.
 */
export async function invoke<T>(
	name: string,
	args?: Record<string, unknown> | ArrayBuffer | ArrayBufferView
): Promise<T> {
	return (await bridge().invoke(name, args)) as T;
}

/** Subscribes to an event of the program; resolves with the unsubscribe function. */
export async function listen<T>(event: string, handler: (event: ShellEvent<T>) => void): Promise<Unlisten> {
	return bridge().listen(event, handler as (event: ShellEvent<unknown>) => void);
}

/** The program's version as the shell reports it. */
export async function appVersion(): Promise<string> {
	return await bridge().version();
}

/** The main window. Each call goes to the shell, which answers it itself. */
export const appWindow = {
	// async, so that a missing shell rejects like any other failure.
	minimize: async () => bridge().window.minimize(),
	maximize: async () => bridge().window.maximize(),
	unmaximize: async () => bridge().window.unmaximize(),
	toggleMaximize: async () => bridge().window.toggleMaximize(),
	isMaximized: async () => bridge().window.isMaximized(),
	close: async () => bridge().window.close(),
	startDragging: async () => bridge().window.startDragging(),
	show: async () => bridge().window.show(),
	setBackgroundColor: async (rgba: [number, number, number, number]) => bridge().window.setBackgroundColor(rgba)
};

/** How long the window may stay hidden waiting for frames that may never come. */
export const REVEAL_TIMEOUT_MS = 300;

/**
 * Asks the shell to show the window once the page has painted, so the user
 * never sees an empty frame. The window starts hidden, and WebKit may not run
 * animation frames for a page in a hidden window, so waiting for frames alone
 * could keep it hidden for good: a short timeout races the two frames, and a
 * page that already knows it is hidden shows at once. Whichever comes first
 * shows the window; the others do nothing. Resolves once show was asked and
 * answered (a failure is logged, not thrown: there is nobody to tell).
 */
export function reveal(show: () => Promise<void> = appWindow.show): Promise<void> {
	return new Promise((resolve) => {
		let done = false;
		let timer: ReturnType<typeof setTimeout> | undefined;
		const fire = () => {
			if (done) return;
			done = true;
			clearTimeout(timer);
			show().then(resolve, (error: unknown) => {
				console.error('could not show the window:', error);
				resolve();
			});
		};
		if (document.visibilityState === 'hidden') {
			fire();
			return;
		}
		timer = setTimeout(fire, REVEAL_TIMEOUT_MS);
		// The first frame's callback runs before that frame paints, the second's after.
		requestAnimationFrame(() => requestAnimationFrame(fire));
	});
}

/**
 * The text to show for a failed command: the back end's text unchanged, an
 * error object's message, anything else in its text form.
 */
export function errorText(error: unknown): string {
	if (typeof error === 'string') return error;
	if (typeof error === 'object' && error !== null && 'message' in error && typeof error.message === 'string') {
		return error.message;
	}
	return String(error);
}

/** The install's refusal while tasks run: a code the update dialog shows translated. */
export const TASKS_RUNNING = 'tasks-running';

/** The text the update dialog shows for a failed update command. */
export function updateErrorText(text: string, tasksBlocked: string): string {
	return text === TASKS_RUNNING ? tasksBlocked : text;
}

// One wrapper per command. A command without arguments is sent without an
// argument object (the shell sends an empty one).

function objectOrEmpty(value: unknown): ConfigInput {
	return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as ConfigInput) : {};
}

/** The saved settings, normalised. */
export async function getConfig(): Promise<AppConfig> {
	return normalizeConfig(objectOrEmpty(await invoke<unknown>('get_config')));
}

/** Saves the settings; what reaches config.json is always normalised. */
export async function saveConfig(config: ConfigInput): Promise<void> {
	await invoke('save_config', { config: normalizeConfig(config) });
}

export async function resolveClose(action: string): Promise<void> {
	await invoke('resolve_close', { action });
}

export const getDashboard = () => invoke<DashboardStats>('get_dashboard');
export const getScanHosts = () => invoke<HostRecord[]>('get_scan_hosts');
export const getRecents = () => invoke<Recents>('get_recents');
export const getRunningTasks = () => invoke<RunningTask[]>('get_running_tasks');
export const getTopology = () => invoke<Topology>('get_topology');
export const getSnmpDevices = () => invoke<SnmpDevice[]>('get_snmp_devices');
export const listInterfaces = () => invoke<string[]>('list_interfaces_cmd');

export const getSnmpCommunity = (host: string) => invoke<string | null>('get_snmp_community', { host });
export const setPingTargets = (targets: string[]) => invoke<null>('set_ping_targets', { targets });
export const stopTask = (kind: TaskKind | string) => invoke<null>('stop_task', { kind });

/** Start commands answer the new task's id. */
export const probeStart = (args: ProbeStartArgs) => invoke<string>('probe_start', { args });
export const pingStart = (args: PingStartArgs) => invoke<string>('ping_start', { args });
export const tracerouteStart = (args: TracerouteArgs) => invoke<string>('traceroute_start', { args });
export const snmpStart = (args: SnmpStartArgs) => invoke<string>('snmp_start', { args });
export const trafficStart = (args: TrafficStartArgs) => invoke<string>('traffic_start', { args });

export const probeStop = () => invoke<null>('probe_stop');
export const pingStop = () => invoke<null>('ping_stop');
export const tracerouteStop = () => invoke<null>('traceroute_stop');
export const snmpStop = () => invoke<null>('snmp_stop');
export const trafficStop = () => invoke<null>('traffic_stop');

export const dnsQuery = (args: DnsQueryArgs) => invoke<DnsQueryResult>('dns_query', { args });
export const snmpGet = (args: SnmpGetArgs) => invoke<SnmpEntry[]>('snmp_get', { args });
export const httpProbe = (args: HttpProbeArgs) => invoke<HttpProbeResult>('http_probe', { args });
export const bandwidthTest = (args: BandwidthArgs) => invoke<BandwidthResult>('bandwidth_test', { args });
export const wakeOnLan = (args: WolArgs) => invoke<null>('wake_on_lan', { args });

export const checkForUpdates = () => invoke<UpdateCheckResult>('check_for_updates');
export const getDownloadedUpdate = () => invoke<DownloadedUpdate | null>('get_downloaded_update');
export const downloadUpdate = (latestVersion: string, attemptId: string, releaseNotes: string | null) =>
	invoke<DownloadedUpdate>('download_update', { latestVersion, attemptId, releaseNotes });
export const cancelUpdateDownload = () => invoke<null>('cancel_update_download');
/** Whether this build carries an update key and feed, so that it can take updates at all. */
export const getUpdateSupport = () => invoke<boolean>('get_update_support');
export const discardDownloadedUpdate = (cacheId: string) => invoke<null>('discard_downloaded_update', { cacheId });
export const installDownloadedUpdate = (cacheId: string) => invoke<null>('install_downloaded_update', { cacheId });
