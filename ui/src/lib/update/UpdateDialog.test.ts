import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell } from '$lib/testing/fakeShell';

afterEach(() => {
	vi.unstubAllGlobals();
});

const NOTES = 'Line one\n<img src=x onerror="window.hit=1"><script>alert(1)</script><b>bold</b> & more';

/** Renders the dialog after `setup` has filled the update client's stores. */
async function renderDialog(setup: (update: typeof import('$stores/update')) => void): Promise<string> {
	installFakeShell();
	vi.resetModules();
	const update = await import('$stores/update');
	(await import('$stores/appearance')).locale.set('en-US');
	// After the reset, so the renderer and the component share one copy of the framework.
	const { render } = await import('svelte/server');
	const { default: UpdateDialog } = await import('./UpdateDialog.svelte');
	setup(update);
	update.updateDialogOpen.set(true);
	return render(UpdateDialog).body;
}

describe('the update dialog', () => {
	it('shows release notes from the feed as text, line breaks kept, never as markup', async () => {
		const body = await renderDialog((update) =>
			update.updateInfo.set({
				currentVersion: '0.3.0',
				latestVersion: '0.4.0',
				updateAvailable: true,
				releaseNotes: NOTES,
				releaseUrl: 'https://example.org/v0.4.0'
			})
		);
		const box = /<div class="notes[^"]*" data-testid="update-notes">([\s\S]*?)<\/div>/.exec(body);
		expect(box?.[1]).toBe(
			'Line one\n&lt;img src=x onerror="window.hit=1">&lt;script>alert(1)&lt;/script>&lt;b>bold&lt;/b> &amp; more'
		);
		expect(body).not.toContain('<img');
		expect(body).not.toContain('<script');
	});

	it("names the running tasks in the user's words when the install is refused for them", async () => {
		const body = await renderDialog((update) => {
			update.downloadedUpdate.set({ cacheId: '0.4.0-1', version: '0.4.0', releaseNotes: '', releaseUrl: '', downloadedAt: 1 });
			update.updatePhase.set('ready');
			update.updateError.set('tasks-running');
		});
		expect(body).toContain('Stop running tasks before installing the update.');
		expect(body).not.toContain('tasks-running');
	});
});
