// The HTTP probe view's state. It belongs to one visit of the view: each
// visit makes a fresh one, with the default URL and an empty history.

import type { Readable } from 'svelte/store';
import { httpProbe } from '$lib/bridge';
import { checkNumber, type NumberBounds } from '$lib/fields/numbers';
import type { Message } from '$lib/i18n';
import { LIMITS } from '$lib/limits';
import { pushRecent } from '$lib/oneshot/recent';
import { createSession, runOneShot } from '$lib/tasks/session';
import type { HttpProbeResult } from '$lib/types';
import { visibleText } from '$lib/display';

export const HTTP_METHODS = ['GET', 'HEAD', 'POST'] as const;
/** A name reserved for documentation. */
export const HTTP_EXAMPLE_URL = 'https://example.com';
export const HTTP_TIMEOUT_DEFAULT_MS = 8000;
/** The back end counts anything shorter than 500 ms as 500; the form asks for it outright. */
export const HTTP_TIMEOUT_MS: NumberBounds = { min: LIMITS.minHttpTimeoutMs, whole: true };

export interface HttpProbeState {
	url: string;
	method: string;
	/** The timeout field, null while emptied; checked on submit. */
	timeoutMs: number | null;
	loading: boolean;
	/** The back end's text as it came, or the form's own refusal. */
	error: Message;
	result: HttpProbeResult | null;
	/** Newest first, one entry per url and method. */
	history: HttpProbeResult[];
}

export interface HttpProbeView {
	state: Readable<HttpProbeState>;
	patch(patch: Partial<HttpProbeState>): void;
	prefill(query: URLSearchParams): void;
	probe(): Promise<void>;
	show(entry: HttpProbeResult): void;
}

const sameRequest = (a: HttpProbeResult, b: HttpProbeResult) => a.url === b.url && a.method === b.method;

export function createHttpProbeView(): HttpProbeView {
	const state = createSession<HttpProbeState>({
		url: HTTP_EXAMPLE_URL,
		method: 'GET',
		timeoutMs: HTTP_TIMEOUT_DEFAULT_MS,
		loading: false,
		error: '',
		result: null,
		history: []
	});
	const patch = state.patch;

	return {
		state,
		patch,
		prefill(query) {
			const url = query.get('url');
			if (url !== null) patch({ url });
		},
		async probe() {
			const now = state.get();
			if (now.loading) return;
			const timeout = checkNumber(now.timeoutMs, HTTP_TIMEOUT_MS, (texts) => texts.http.timeout);
			if (!timeout.ok) {
				patch({ error: timeout.error });
				return;
			}
			await runOneShot(state, 'loading', () => httpProbe({ url: now.url.trim(), method: now.method, timeoutMs: timeout.value }), {
				done: (result) => state.update((later) => ({ ...later, result, history: pushRecent(later.history, result, sameRequest) })),
				failed: { result: null }
			});
		},
		show(entry) {
			patch({ url: entry.url, result: entry, error: '' });
		}
	};
}

/** A URL as shown: the final URL and the recent list are the server's text after redirects. */
export const httpUrlText = (url: string): string => visibleText(url);
