// The records that cross the bridge, in the JSON form the back end writes:
// camelCase keys, absent optional values as null (a host's lastSeen is left
// out instead).

import type { HostRecord, OpenPort } from './scan/hosts';

export type { HostRecord, OpenPort };

/** The five kinds of long-running task, as "stop_task" and the running-task list name them. */
export type TaskKind = 'probe' | 'ping' | 'traffic' | 'traceroute' | 'snmp';

export interface DashboardStats {
	onlineHosts: number;
	pingActive: number;
	trafficRxPerSec: number;
	snmpDevices: number;
}

export interface Recents {
	recentRanges: string[];
	recentPingTargets: string[];
	pingTargets: string[] | null;
}

export interface RunningTask {
	kind: string;
	label: string;
	detail: string;
	percent: number | null;
	phase: number | null;
	/** The id the task's events carry. */
	taskId?: string;
}

export interface SnmpDevice {
	host: string;
	sysName: string | null;
	lastSeen: number;
	online: boolean;
}

export interface SnmpEntry {
	oid: string;
	value: string;
}

/** The destination-unreachable report that ended a trace at its hop. */
export type UnreachableReport = 'network' | 'host' | 'protocol' | 'port' | 'prohibited';

export interface TracerouteHop {
	hop: number;
	ip: string | null;
	hostname: string | null;
	rttMs: number[];
	/** Only on the hop whose report ended the trace. */
	unreachable?: UnreachableReport;
}

export interface TopologyNode {
	id: string;
	label: string;
	nodeType: string;
	status: string;
	services: string[];
}

export interface TopologyEdge {
	from: string;
	to: string;
}

export interface Topology {
	nodes: TopologyNode[];
	edges: TopologyEdge[];
}

export interface DnsQueryResult {
	name: string;
	recordType: string;
	ttl: number;
	records: string[];
	latencyMs: number | null;
}

export interface HttpProbeResult {
	url: string;
	finalUrl: string;
	method: string;
	status: number;
	ttfbMs: number;
	totalMs: number;
	contentLength: number | null;
	ok: boolean;
}

export interface BandwidthResult {
	mode: string;
	url: string;
	bytes: number;
	elapsedSecs: number;
	bytesPerSec: number;
	mbps: number;
}

export interface UpdateCheckResult {
	currentVersion: string;
	latestVersion: string;
	updateAvailable: boolean;
	releaseNotes: string;
	releaseUrl: string;
}

export interface DownloadedUpdate {
	cacheId: string;
	version: string;
	releaseNotes: string;
	releaseUrl: string;
	downloadedAt: number;
}

export interface DownloadProgress {
	downloaded: number;
	total: number | null;
	attemptId: string;
	version: string;
}

// Argument records, each sent under the key "args".

export interface ProbeStartArgs {
	range: string;
	scanPorts: boolean;
	portPreset: string;
	customPorts?: string;
	timeoutMs: number;
	concurrency: number;
	discoveryMethod: string;
	allowPublic: boolean;
}

export interface PingStartArgs {
	targets: string[];
	mode: string;
	tcpPort: number;
	intervalSecs: number;
}

export interface DnsQueryArgs {
	name: string;
	recordType: string;
	server?: string;
}

export interface TracerouteArgs {
	target: string;
	maxHops: number;
	probesPerHop: number;
}

export interface SnmpGetArgs {
	host: string;
	community: string;
	oids: string[];
}

export interface SnmpStartArgs {
	host: string;
	community: string;
	intervalSecs: number;
	oids: string[];
}

export interface TrafficStartArgs {
	interface: string;
	intervalSecs: number;
}

export interface HttpProbeArgs {
	url: string;
	method: string;
	timeoutMs: number;
}

export interface BandwidthArgs {
	url: string;
	mode: string;
	maxBytes: number;
	timeoutSecs: number;
}

export interface WolArgs {
	mac: string;
	broadcast?: string;
}

// Event payloads. Task ids are typed unknown where the gate checks them.

export interface ProbeProgress {
	phase: number;
	percent: number;
	current: number;
	total: number;
}

export interface ProbeHostEvent {
	taskId: string;
	host: HostRecord;
}

export interface ProbePortsEvent {
	taskId: string;
	ip: string;
	openPorts: OpenPort[];
}

export interface ProbeProgressEvent extends ProbeProgress {
	taskId: string;
}

export interface ProbeErrorEvent {
	taskId: string;
	message: string;
	code?: string;
}

export interface TaskDoneEvent {
	taskId: string;
	cancelled: boolean;
}

export interface PingUpdate {
	target: string;
	seq: number;
	rttMs: number | null;
	status: string;
	lossPercent: number;
	mode: string;
	modeFallback: boolean;
	tcpPort: number;
	taskId: string;
}

export interface SnmpUpdate {
	host: string;
	sysName: string | null;
	entries: SnmpEntry[];
	timestamp: number;
	taskId: string;
}

export interface SnmpErrorEvent {
	taskId: string;
	host: string;
	message: string;
}

export interface TrafficUpdate {
	interface: string;
	rxBytesPerSec: number;
	txBytesPerSec: number;
	rxTotal: number;
	txTotal: number;
	timestamp: number;
	taskId: string;
}

export interface TracerouteHopEvent {
	taskId: string;
	hop: TracerouteHop;
}

export interface TracerouteNameEvent {
	taskId: string;
	hop: number;
	hostname: string;
}

export interface TracerouteDoneEvent {
	taskId: string;
	cancelled: boolean;
	message?: string | null;
}
