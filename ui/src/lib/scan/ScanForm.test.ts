// The scan form as the server renderer draws it.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '$lib/testing/fakeShell';
import { chipLabel } from './chips';

const sixtyAddresses = Array.from({ length: 60 }, (_, i) => `10.99.0.${i + 1}`).join(',');

let shell: FakeShell;
let store: typeof import('$stores/scan');

beforeEach(async () => {
	vi.resetModules();
	shell = installFakeShell();
	(await import('$stores/appearance')).locale.set('en-US');
	store = await import('$stores/scan');
});

async function formHtml(): Promise<string> {
	// Loaded with the fresh modules, so that the form sees this test's store.
	const { render } = await import('svelte/server');
	const ScanForm = (await import('./ScanForm.svelte')).default;
	return render(ScanForm).body;
}

describe('the recent-range chips', () => {
	it('show the short label and the whole range on hover', async () => {
		shell.answer('get_recents', { recentRanges: [sixtyAddresses, '10.0.0.0/24'], recentPingTargets: [], pingTargets: null });
		await store.loadRecentRanges();
		const chips = [...(await formHtml()).matchAll(/<button[^>]*data-testid="recent-range"[^>]*>([^<]*)<\/button>/g)];
		expect(chips.map((chip) => chip[1])).toEqual([chipLabel(sixtyAddresses), '10.0.0.0/24']);
		expect(chips[0]?.[0]).toContain(`title="${sixtyAddresses}"`);
	});
});

describe('the public-range confirmation', () => {
	it('leaves the refused range in a field that cannot be changed, and Start disabled', async () => {
		shell.fail('probe_start', 'public_range');
		store.patchProbeSession({ range: '198.51.100.7' });
		await store.startScan();
		const html = await formHtml();
		expect(html).toMatch(/<input[^>]*data-testid="scan-range"[^>]*disabled/);
		expect(html).toMatch(/<button[^>]*data-testid="scan-start"[^>]*disabled/);
		store.cancelPublicScan();
		expect(await formHtml()).not.toMatch(/<input[^>]*data-testid="scan-range"[^>]*disabled/);
	});
});
