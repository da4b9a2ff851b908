// A builder for the ping tests: one "ping:update" payload as the back end sends it.

import type { PingUpdate } from '$lib/types';

export function pingUpdate(target: string, rttMs: number | null, fields: Partial<PingUpdate> = {}): PingUpdate {
	return {
		target,
		seq: 1,
		rttMs,
		status: rttMs === null ? 'timeout' : 'ok',
		lossPercent: 0,
		mode: 'icmp',
		modeFallback: false,
		tcpPort: 443,
		taskId: 'ping-1',
		...fields
	};
}
