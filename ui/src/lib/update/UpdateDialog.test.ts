import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell } from '$lib/testing/fakeShell';

afterEach(() => {
	vi.unstubAllGlobals();
});

const NOTES = 'Line one\n<img src=x onerror="window.hit=1"><script>alert(1)</script><b>bold</b> & more';

describe('the update dialog', () => {
	it('shows release notes from the feed as text, line breaks kept, never as markup', async () => {
		installFakeShell();
		vi.resetModules();
		const update = await import('$stores/update');
		// After the reset, so the renderer and the component share one copy of the framework.
		const { render } = await import('svelte/server');
		const { default: UpdateDialog } = await import('./UpdateDialog.svelte');
		update.updateInfo.set({
			currentVersion: '0.3.0',
			latestVersion: '0.4.0',
			updateAvailable: true,
			releaseNotes: NOTES,
			releaseUrl: 'https://example.org/v0.4.0'
		});
		update.updateDialogOpen.set(true);
		const { body } = render(UpdateDialog);
		const box = /<div class="notes[^"]*" data-testid="update-notes">([\s\S]*?)<\/div>/.exec(body);
		expect(box?.[1]).toBe(
			'Line one\n&lt;img src=x onerror="window.hit=1">&lt;script>alert(1)&lt;/script>&lt;b>bold&lt;/b> &amp; more'
		);
		expect(body).not.toContain('<img');
		expect(body).not.toContain('<script');
	});
});
