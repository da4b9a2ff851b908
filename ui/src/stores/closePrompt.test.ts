import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { defaultConfig, type AppConfig } from '$lib/config';
import { installFakeShell, type FakeShell } from '$lib/testing/fakeShell';

let shell: FakeShell;
let prompt: typeof import('./closePrompt');
let config: typeof import('./config');

beforeEach(async () => {
	shell = installFakeShell();
	vi.resetModules();
	prompt = await import('./closePrompt');
	config = await import('./config');
	config.appConfig.set(defaultConfig());
	await prompt.listenForClosePrompt();
});

afterEach(() => {
	vi.unstubAllGlobals();
});

const commands = () => shell.calls.map((call) => call.cmd);

describe('the close prompt', () => {
	it('each prompt opens the dialog with the checkbox cleared', () => {
		prompt.closePromptRemember.set(true);
		shell.emit('app:close-prompt', null);
		expect(get(prompt.closePromptOpen)).toBe(true);
		expect(get(prompt.closePromptRemember)).toBe(false);
	});

	it.each(['tray', 'quit'] as const)('"Don\'t ask again" with %s is stored before the answer goes out', async (action) => {
		shell.defer('save_config');
		shell.emit('app:close-prompt', null);
		prompt.closePromptRemember.set(true);
		const answered = prompt.answerClosePrompt(action);
		await vi.waitFor(() => expect(commands()).toContain('save_config'));
		// The answer may end the program: nothing goes out while the save is on its way.
		await new Promise((resolve) => setTimeout(resolve, 0));
		expect(commands()).toEqual(['save_config']);
		expect((shell.calls[0]?.args as { config: AppConfig }).config.closeBehavior).toBe(action);
		shell.pending('save_config')[0]?.resolve(null);
		await answered;
		expect(shell.calls.slice(1)).toEqual([{ cmd: 'resolve_close', args: { action } }]);
		expect(get(config.appConfig)?.closeBehavior).toBe(action);
		expect(get(prompt.closePromptOpen)).toBe(false);
	});

	it.each([
		['quit without the checkbox', 'quit', false],
		['cancel with the checkbox', 'cancel', true]
	] as const)('%s answers without saving', async (_, action, remember) => {
		shell.emit('app:close-prompt', null);
		prompt.closePromptRemember.set(remember);
		await prompt.answerClosePrompt(action);
		expect(shell.calls).toEqual([{ cmd: 'resolve_close', args: { action } }]);
		expect(get(config.appConfig)?.closeBehavior).toBe('ask');
	});

	it('a failed save still answers', async () => {
		shell.fail('save_config', 'Read-only file system (os error 30)');
		prompt.closePromptRemember.set(true);
		await prompt.answerClosePrompt('quit');
		expect(commands()).toEqual(['save_config', 'resolve_close']);
	});

	it('without a loaded configuration it only answers', async () => {
		config.appConfig.set(null);
		prompt.closePromptRemember.set(true);
		await prompt.answerClosePrompt('tray');
		expect(commands()).toEqual(['resolve_close']);
	});
});

describe('the notice that no tray runs', () => {
	it('opens on the back end\'s word, not on a close prompt, and stays closed once dismissed', async () => {
		await prompt.listenForTrayMissing();
		shell.emit('app:close-prompt', null);
		expect(get(prompt.trayMissingNotice)).toBe(false);
		shell.emit('app:tray-missing', null);
		expect(get(prompt.trayMissingNotice)).toBe(true);
		prompt.trayMissingNotice.set(false);
		shell.emit('app:close-prompt', null);
		expect(get(prompt.trayMissingNotice)).toBe(false);
	});
});
