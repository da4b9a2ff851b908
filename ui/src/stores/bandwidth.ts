// The bandwidth view's state, fresh on every visit of the view.

import type { Readable } from 'svelte/store';
import { bandwidthTest } from '$lib/bridge';
import { checkNumbers, type NumberBounds } from '$lib/fields/numbers';
import type { Message } from '$lib/i18n';
import { LIMITS } from '$lib/limits';
import { createSession, runOneShot } from '$lib/tasks/session';
import type { BandwidthResult } from '$lib/types';

export type BandwidthMode = 'download' | 'upload';

const MIB = 1024 * 1024;
export const BANDWIDTH_CAP_DEFAULT_MB = 8;
export const BANDWIDTH_TIMEOUT_DEFAULT_SECS = 30;
/** Size cap in MB; fractions are fine, the cap becomes whole bytes. */
export const BANDWIDTH_CAP_MB: NumberBounds = { min: 1, max: LIMITS.maxBandwidthDownloadMiB, whole: false };
export const BANDWIDTH_TIMEOUT_SECS: NumberBounds = {
	min: LIMITS.minBandwidthTimeoutSecs,
	max: LIMITS.maxBandwidthTimeoutSecs,
	whole: true
};

export interface BandwidthState {
	url: string;
	mode: BandwidthMode;
	/** The number fields, null while emptied; checked on submit. */
	capMb: number | null;
	timeoutSecs: number | null;
	running: boolean;
	/** The back end's text as it came, or the form's own refusal. */
	error: Message;
	result: BandwidthResult | null;
}

export interface BandwidthView {
	state: Readable<BandwidthState>;
	patch(patch: Partial<BandwidthState>): void;
	start(): Promise<void>;
}

export function createBandwidthView(): BandwidthView {
	const state = createSession<BandwidthState>({
		url: '',
		mode: 'download',
		capMb: BANDWIDTH_CAP_DEFAULT_MB,
		timeoutSecs: BANDWIDTH_TIMEOUT_DEFAULT_SECS,
		running: false,
		error: '',
		result: null
	});
	const patch = state.patch;

	return {
		state,
		patch,
		async start() {
			const now = state.get();
			if (now.running) return;
			patch({ error: '', result: null });
			const url = now.url.trim();
			if (url === '') {
				patch({ error: (texts) => texts.bandwidth.urlRequired });
				return;
			}
			const read = checkNumbers({
				capMb: { value: now.capMb, bounds: BANDWIDTH_CAP_MB, label: (texts) => texts.bandwidth.sizeMb },
				timeoutSecs: { value: now.timeoutSecs, bounds: BANDWIDTH_TIMEOUT_SECS, label: (texts) => texts.bandwidth.timeout }
			});
			if (!read.ok) {
				patch({ error: read.error });
				return;
			}
			const { capMb, timeoutSecs } = read.values;
			const maxBytes = Math.round(capMb * MIB);
			await runOneShot(state, 'running', () => bandwidthTest({ url, mode: now.mode, maxBytes, timeoutSecs }), {
				done: (result) => patch({ result })
			});
		}
	};
}
