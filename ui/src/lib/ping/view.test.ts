import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'svelte/server';
import { installFakeShell } from '$lib/testing/fakeShell';
import type { PingUpdate } from '$lib/types';
import { pingUpdate } from './testing';

// The view's parts drawn on the server side of Svelte: what they print is
// what a page would show, without a browser. One set of modules for the
// file (the icons' components would not share a fresh Svelte runtime), so
// each test starts from a new run of the store.
beforeEach(async () => {
	installFakeShell();
	const store = await import('$stores/ping');
	store.resetPingRun();
	store.pingSession.patch({ running: false, historyFilter: 'all' });
});

afterEach(() => {
	vi.unstubAllGlobals();
});

const HOSTILE = '<img src=x onerror=alert(1)>';

async function withSample(target: string, fields: Partial<PingUpdate> = {}) {
	const store = await import('$stores/ping');
	store.pingSession.patch({ targets: [target, '10.0.0.2'], activeTarget: target });
	store.pingGate.setCurrent('ping-1');
	store.pingUpdateEvent(pingUpdate(target, 12.34, fields));
	return store;
}

describe('the ping view', () => {
	it('shows a target and a mode from the network as text, never as markup', async () => {
		await withSample(HOSTILE, { mode: '<iframe onload=alert(2)>' });
		const parts = await Promise.all([import('./TargetList.svelte'), import('./PingDetail.svelte'), import('./PingHistory.svelte')]);
		for (const part of parts) {
			const body = render(part.default, { props: {} }).body;
			expect(body).not.toMatch(/<img|<iframe/i);
		}
		expect(render(parts[0].default, { props: {} }).body).toContain('&lt;img src=x onerror=alert(1)>');
		expect(render(parts[1].default, { props: {} }).body).toContain('&lt;IFRAME ONLOAD=ALERT(2)>');
	});

	it('lists each target with its last RTT and loss, "—" before any sample', async () => {
		const { default: TargetList } = await import('./TargetList.svelte');
		await withSample('10.0.0.1');
		const body = render(TargetList, { props: {} }).body;
		expect(body).toContain('12.3 ms');
		expect(body.match(/data-testid="ping-target-row"/g)).toHaveLength(2);
		// The second target has no samples: a dash for both figures.
		expect(body).toMatch(/data-target="10\.0\.0\.2"[\s\S]*?ping-target-rtt">—<[\s\S]*?ping-target-loss">\s*—\s*</);
	});

	it('disables the add button with 128 targets listed', async () => {
		const { default: TargetList } = await import('./TargetList.svelte');
		const store = await import('$stores/ping');
		store.pingSession.patch({ targets: Array.from({ length: 128 }, (_, i) => `h${i}`) });
		expect(render(TargetList, { props: {} }).body).toMatch(/<button[^>]*data-testid="ping-add-button"[^>]*disabled/);
		store.pingSession.patch({ targets: ['h1'] });
		expect(render(TargetList, { props: {} }).body).not.toMatch(/<button[^>]*data-testid="ping-add-button"[^>]*disabled/);
	});

	it('fills the history cap and shows the filter note when no row passes', async () => {
		const { default: PingHistory } = await import('./PingHistory.svelte');
		const store = await withSample('10.0.0.1');
		const { locale } = await import('$stores/appearance');
		locale.set('en-US');
		expect(render(PingHistory, { props: {} }).body).toContain('List 1 · cache 1/2000');
		store.setHistoryFilter('loss');
		const body = render(PingHistory, { props: {} }).body;
		expect(body).toContain('No rows match this filter');
		expect(body).toContain('List 0 · cache 1/2000');
	});
});
