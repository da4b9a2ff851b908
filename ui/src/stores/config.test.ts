import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { defaultConfig } from '$lib/config';
import { installFakeShell, type FakeShell } from '$lib/testing/fakeShell';

let shell: FakeShell;

beforeEach(() => {
	vi.resetModules();
	shell = installFakeShell();
});

afterEach(() => {
	vi.unstubAllGlobals();
});

describe('the saved configuration', () => {
	it('changes only once a save succeeded, and holds the normalised values', async () => {
		const config = await import('./config');
		config.noteSavedConfig(defaultConfig());
		// What the settings view holds while a field is emptied or half typed.
		const typed = { ...defaultConfig(), pingChartDurationMins: null, pingAlertSpikeWindow: '99' } as never;
		config.appConfig.set(typed);
		expect(get(config.savedConfig)?.pingChartDurationMins).toBe(10);
		shell.fail('save_config', 'cannot write config.json');
		await expect(config.saveAppConfig(typed)).rejects.toBe('cannot write config.json');
		expect(get(config.savedConfig)).toEqual(defaultConfig());
		shell.answer('save_config', null);
		await config.saveAppConfig(typed);
		// An emptied field saves as its least value (null counts as 0), an odd one is clamped.
		expect(get(config.savedConfig)).toMatchObject({ pingChartDurationMins: 1, pingAlertSpikeWindow: 32 });
	});

	it('is the loaded configuration after start-up', async () => {
		const startup = await import('./startup');
		const config = await import('./config');
		vi.stubGlobal('document', { documentElement: { dataset: {}, lang: '' } });
		startup.applyStartConfig({ ...defaultConfig(), pingChartDurationMins: 30 });
		expect(get(config.savedConfig)?.pingChartDurationMins).toBe(30);
	});

	it('follows a title bar choice once it is saved', async () => {
		const config = await import('./config');
		const preferences = await import('./preferences');
		vi.stubGlobal('document', { documentElement: { dataset: {}, lang: '' } });
		config.appConfig.set(defaultConfig());
		await preferences.chooseTheme('light');
		expect(get(config.savedConfig)).toMatchObject({ themeMode: 'user', theme: 'light' });
	});
});
