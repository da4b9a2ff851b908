// The Wake-on-LAN view's state, fresh on every visit, with the MACs of the
// last scan to pick from.

import type { Readable } from 'svelte/store';
import { getScanHosts, wakeOnLan } from '$lib/bridge';
import type { Message } from '$lib/i18n';
import { createSession, runOneShot } from '$lib/tasks/session';
import type { HostRecord, WolArgs } from '$lib/types';

export interface WolState {
	mac: string;
	broadcast: string;
	sending: boolean;
	/** The window's own line, worded when shown; empty when there is none. */
	success: Message;
	/** The back end's text as it came, or the form's own refusal. */
	error: Message;
	/** Scanned hosts that have a MAC, in the scan's order. */
	hosts: HostRecord[];
}

export interface WakeOnLanView {
	state: Readable<WolState>;
	patch(patch: Partial<WolState>): void;
	prefill(query: URLSearchParams): void;
	loadScanHosts(): Promise<void>;
	send(): Promise<void>;
}

export function createWakeOnLanView(): WakeOnLanView {
	const state = createSession<WolState>({ mac: '', broadcast: '', sending: false, success: '', error: '', hosts: [] });
	const patch = state.patch;

	return {
		state,
		patch,
		prefill(query) {
			const mac = query.get('mac');
			if (mac !== null) patch({ mac });
		},
		async loadScanHosts() {
			try {
				const hosts = await getScanHosts();
				patch({ hosts: hosts.filter((host) => host.mac) });
			} catch {
				// The list is a convenience; the field takes any MAC typed in.
			}
		},
		async send() {
			const now = state.get();
			if (now.sending) return;
			patch({ error: '', success: '' });
			const mac = now.mac.trim();
			if (mac === '') {
				patch({ error: (texts) => texts.wol.macRequired });
				return;
			}
			const args: WolArgs = { mac };
			const broadcast = now.broadcast.trim();
			if (broadcast !== '') args.broadcast = broadcast;
			await runOneShot(state, 'sending', () => wakeOnLan(args), { done: () => patch({ success: (texts) => texts.wol.sent }) });
		}
	};
}
