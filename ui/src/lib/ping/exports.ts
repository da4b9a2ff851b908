// The ping view's two CSV files: the summary of every target, and the log of
// one target's history. Cells that came from the network or the user pass
// the CSV writer's formula guard like every other export. Round trips are
// written to the microsecond: a double's binary noise is not data.

import { formatDateTime } from '$lib/chart/format';
import { exportFileName, type CsvCell } from '$lib/export';
import type { PingUpdate } from '$lib/types';
import type { PingSample, TargetSummary } from './stats';
import { rttCsv } from './text';

export const SUMMARY_HEADER = ['target', 'rtt_ms', 'count', 'lost', 'loss_percent', 'min_ms', 'avg_ms', 'max_ms', 'status'];
export const LOG_HEADER = ['time', 'seq', 'rtt_ms', 'status', 'mode', 'fallback', 'flag', 'window_loss_percent', 'tcp_port'];

/** "quorvel-ping-{ms}.csv". */
export function summaryFileName(nowMs: number): string {
	return exportFileName('ping', 'csv', nowMs);
}

// Anything but letters, digits, "_", "." and "-" could make a file name
// awkward or unsafe ("/" above all); each run of it becomes one "_".
const UNSAFE_NAME_RUN = /[^A-Za-z0-9_.-]+/g;

/** "quorvel-ping-log-{target, cleaned}-{ms}.csv". */
export function logFileName(target: string, nowMs: number): string {
	return exportFileName(`ping-log-${target.replace(UNSAFE_NAME_RUN, '_')}`, 'csv', nowMs);
}

/** One summary row: the target's last sample and its session totals. */
export function summaryRow(target: string, last: PingUpdate | undefined, summary: TargetSummary): CsvCell[] {
	return [
		target,
		rttCsv(last?.rttMs),
		summary.count,
		summary.lost,
		summary.count === 0 ? null : summary.loss,
		rttCsv(summary.min),
		summary.avg === null ? null : summary.avg.toFixed(2),
		rttCsv(summary.max),
		last?.status ?? null
	];
}

/** One log row of a history sample. */
export function logRow(sample: PingSample): CsvCell[] {
	return [
		formatDateTime(sample.t),
		sample.seq,
		rttCsv(sample.rttMs),
		sample.status,
		sample.mode,
		sample.modeFallback ? 'yes' : 'no',
		sample.isLoss ? 'loss' : sample.isSpike ? 'spike' : 'ok',
		sample.lossPercent,
		sample.tcpPort
	];
}
