import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { defaultConfig, type AppConfig } from '$lib/config';
import { dictionaries } from '$lib/i18n';
import { installFakeShell, type FakeShell } from '$lib/testing/fakeShell';
import { worded } from '$lib/testing/messages';

let shell: FakeShell;
let settings: typeof import('./settings');
let config: typeof import('./config');
const fitPingCharts = vi.fn();

const texts = dictionaries['en-US'];
const LOADED: AppConfig = { ...defaultConfig(), locale: 'en-US', pingIntervalSecs: 5, pingChartDurationMins: 10 };

beforeEach(async () => {
	shell = installFakeShell();
	vi.resetModules();
	fitPingCharts.mockReset();
	vi.doMock('./ping', () => ({ fitPingCharts }));
	settings = await import('./settings');
	config = await import('./config');
	config.appConfig.set(LOADED);
	config.noteSavedConfig(LOADED);
});

afterEach(() => {
	vi.doUnmock('./ping');
	vi.unstubAllGlobals();
});

function savedConfigs(): AppConfig[] {
	return shell.callsOf('save_config').map((call) => (call.args as { config: AppConfig }).config);
}

describe('the settings draft', () => {
	it('a value on its way reaches nothing before Save', () => {
		const draft = settings.draftFrom(get(config.appConfig)!);
		// The user clears the chart window and types "3" on the way to "30".
		draft.pingChartDurationMins = null;
		draft.pingChartDurationMins = 3;
		draft.scanConcurrency = 5;
		expect(get(config.appConfig)).toEqual(LOADED);
		expect(get(config.savedConfig)).toEqual(LOADED);
		expect(shell.calls).toEqual([]);
		expect(fitPingCharts).not.toHaveBeenCalled();
	});

	it('Save stores and sends the values and resizes the ping charts', async () => {
		const draft = settings.draftFrom(LOADED);
		Object.assign(draft, {
			pingChartDurationMins: 30,
			scanConcurrency: 128,
			pingTcpPort: 8443,
			pingAlertLossPercent: 12.34,
			pingAlertSpikeWindow: 1,
			pingIntervalSecs: 3,
			defaultCidr: '10.0.0.0/24',
			pingMode: 'tcp',
			pingAlertSound: false
		});
		const stored = await settings.saveSettingsDraft(draft);
		const expected: AppConfig = {
			...LOADED,
			pingChartDurationMins: 30,
			scanConcurrency: 128,
			pingTcpPort: 8443,
			pingAlertLossPercent: 12.34,
			pingAlertSpikeWindow: 1,
			pingIntervalSecs: 3,
			defaultCidr: '10.0.0.0/24',
			pingMode: 'tcp',
			pingAlertSound: false
		};
		expect(savedConfigs()).toEqual([expected]);
		expect(get(config.appConfig)).toEqual(expected);
		expect(get(config.savedConfig)).toEqual(expected);
		expect(stored).toEqual({ status: 'saved', config: expected });
		// The ping store works out the length (its test covers the numbers).
		expect(fitPingCharts).toHaveBeenCalledTimes(1);
	});

	it('the configuration a draft makes is normalised', () => {
		const draft = { ...settings.draftFrom(LOADED), scanConcurrency: 500, pingAlertSpikeWindow: 0, pingIntervalSecs: 2.5, pingTcpPort: null };
		expect(settings.configWithDraft(LOADED, draft)).toEqual({
			...LOADED,
			scanConcurrency: 128,
			pingAlertSpikeWindow: 1,
			pingIntervalSecs: 3,
			// Save never gets here with an emptied field; the normalising alone reads it as 0.
			pingTcpPort: 1
		});
	});

	// An emptied "Scan concurrency" used to save 1 and make every later scan crawl.
	it.each<{ change: Partial<import('./settings').SettingsDraft>; field: string; error: string }>([
		{ change: { scanConcurrency: null }, field: 'scanConcurrency', error: 'Scan concurrency: enter a whole number from 1 to 128' },
		{ change: { scanConcurrency: 500 }, field: 'scanConcurrency', error: 'Scan concurrency: enter a whole number from 1 to 128' },
		{ change: { pingIntervalSecs: 2.5 }, field: 'pingIntervalSecs', error: 'Ping interval (s): enter a whole number from 1 to 3600' },
		{ change: { pingChartDurationMins: 0 }, field: 'pingChartDurationMins', error: 'Chart window: enter a whole number from 1 to 180' },
		{ change: { pingTcpPort: null }, field: 'pingTcpPort', error: 'Ping TCP port: enter a whole number from 1 to 65535' },
		{ change: { pingTcpPort: 70000 }, field: 'pingTcpPort', error: 'Ping TCP port: enter a whole number from 1 to 65535' },
		{ change: { pingAlertLossPercent: 100.5 }, field: 'pingAlertLossPercent', error: 'Loss threshold (%): enter a number from 0 to 100' },
		{ change: { pingAlertSpikeWindow: null }, field: 'pingAlertSpikeWindow', error: 'Spikes in a row: enter a whole number from 1 to 20' },
		// Two bad fields: the first one shown is named.
		{ change: { pingAlertSpikeWindow: null, scanConcurrency: 0 }, field: 'scanConcurrency', error: 'Scan concurrency: enter a whole number from 1 to 128' }
	])('refuses $change at Save, naming $field, and stores nothing', async ({ change, field, error }) => {
		const draft = { ...settings.draftFrom(LOADED), ...change };
		const outcome = await settings.saveSettingsDraft(draft);
		const refusal = outcome?.status === 'refused' ? worded(outcome.refusal, texts) : null;
		expect({ ...outcome, refusal }).toEqual({ status: 'refused', refusal: { field, error } });
		expect(shell.calls).toEqual([]);
		expect(get(config.appConfig)).toEqual(LOADED);
		expect(fitPingCharts).not.toHaveBeenCalled();
	});

	it('a failed save says why and leaves the monitors on the saved configuration', async () => {
		shell.fail('save_config', 'Permission denied (os error 13)');
		const draft = { ...settings.draftFrom(LOADED), pingChartDurationMins: 60 };
		await expect(settings.saveSettingsDraft(draft)).resolves.toMatchObject({
			status: 'failed',
			config: { pingChartDurationMins: 60 },
			error: 'Permission denied (os error 13)'
		});
		expect(get(config.savedConfig)).toEqual(LOADED);
		expect(fitPingCharts).not.toHaveBeenCalled();
	});

	it('saves nothing before a configuration is loaded', async () => {
		config.appConfig.set(null);
		expect(await settings.saveSettingsDraft(settings.draftFrom(LOADED))).toBeNull();
		await settings.saveSettingNow({ closeBehavior: 'tray' });
		expect(shell.calls).toEqual([]);
	});

	it('a choice saved at once keeps the unsaved draft out of the configuration', async () => {
		const draft = { ...settings.draftFrom(LOADED), scanConcurrency: 3 };
		await settings.saveSettingNow({ closeBehavior: 'tray' });
		expect(savedConfigs()).toEqual([{ ...LOADED, closeBehavior: 'tray' }]);
		expect(draft.scanConcurrency).toBe(3);
		// The later Save keeps the choice.
		await settings.saveSettingsDraft(draft);
		expect(savedConfigs()[1]).toEqual({ ...LOADED, closeBehavior: 'tray', scanConcurrency: 3 });
	});

	it.each([
		[false, 1],
		[true, 0]
	])('auto-update %s is saved at once and cancels a download %i times', async (on, cancels) => {
		await settings.setAutoUpdate(on);
		expect(savedConfigs()).toEqual([{ ...LOADED, autoUpdate: on }]);
		expect(shell.callsOf('cancel_update_download')).toHaveLength(cancels);
	});
});
