import { describe, expect, it } from 'vitest';
import { formatDateTime } from '$lib/chart/format';
import { csvText } from '$lib/export';
import { LOG_HEADER, logFileName, logRow, summaryFileName, summaryRow } from './exports';
import type { PingSample } from './stats';

describe('file names', () => {
	it.each([
		['a/b:c', 'quorvel-ping-log-a_b_c-1700000000000.csv'],
		['10.0.0.1', 'quorvel-ping-log-10.0.0.1-1700000000000.csv'],
		['fe80::1%eth0', 'quorvel-ping-log-fe80_1_eth0-1700000000000.csv'], // a run of several becomes one "_"
		['host_name-1.lan', 'quorvel-ping-log-host_name-1.lan-1700000000000.csv'],
		['../../etc/x', 'quorvel-ping-log-.._.._etc_x-1700000000000.csv'], // no path separator survives
		['路由器', 'quorvel-ping-log-_-1700000000000.csv']
	])('the log of %s is %s', (target, name) => {
		expect(logFileName(target, 1_700_000_000_000)).toBe(name);
	});

	it('names the summary by the time of the click', () => {
		expect(summaryFileName(1_700_000_000_123)).toBe('quorvel-ping-1700000000123.csv');
	});
});

describe('rows', () => {
	const sample = (fields: Partial<PingSample>): PingSample => ({
		t: 1_700_000_000.5,
		seq: 7,
		rttMs: 12.5,
		status: 'ok',
		mode: 'tcp',
		modeFallback: false,
		lossPercent: 0.8,
		tcpPort: 443,
		isLoss: false,
		isSpike: false,
		...fields
	});

	it.each([
		['an answer', {}, 'ok', '12.500', 'no'],
		['a spike', { isSpike: true }, 'spike', '12.500', 'no'],
		['a loss, which wins over a spike flag', { isLoss: true, isSpike: true, rttMs: null, status: 'timeout' }, 'loss', '', 'no'],
		['a fallback', { modeFallback: true }, 'ok', '12.500', 'yes'],
		['a round trip with binary noise', { rttMs: 0.039888999999999994 }, 'ok', '0.040', 'no'],
		['a sub-microsecond round trip', { rttMs: 0.0004 }, 'ok', '0.000', 'no']
	])('a log row of %s', (_name, fields, flag, rtt, fallback) => {
		const row = sample(fields);
		expect(csvText(LOG_HEADER, [logRow(row)]).split('\n')[1]).toBe(
			`${formatDateTime(row.t)},7,${rtt},${row.status},tcp,${fallback},${flag},0.8,443`
		);
	});

	it('a log row guards a status that reads like a formula', () => {
		expect(csvText([], [logRow(sample({ status: '@SUM(A1)' }))])).toContain(",'@SUM(A1),");
	});

	it('a summary row writes its round trips to the microsecond', () => {
		const last = { rttMs: 0.039888999999999994, status: 'ok' } as Parameters<typeof summaryRow>[1];
		const seen = { count: 3, ok: 3, loss: 0, lost: 0, min: 0.030000000000000002, max: 1.2345678, avg: 0.5, spikes: 0 };
		expect(csvText([], [summaryRow('x', last, seen)]).trim()).toBe('x,0.040,3,0,0,0.030,0.50,1.235,ok');
	});

	it('a summary row of a target never heard from is empty but for its counts', () => {
		const none = { count: 0, ok: 0, loss: 0, lost: 0, min: null, max: null, avg: null, spikes: 0 };
		expect(summaryRow('x', undefined, none)).toEqual(['x', null, 0, 0, null, null, null, null, null]);
	});
});
