import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { defaultConfig, type AppConfig } from '$lib/config';
import { installFakeShell, type FakeShell } from '$lib/testing/fakeShell';

let shell: FakeShell;
let settings: typeof import('./settings');
let config: typeof import('./config');
const fitPingCharts = vi.fn();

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

	it('Save stores and sends the normalised values and resizes the ping charts', async () => {
		const draft = settings.draftFrom(LOADED);
		Object.assign(draft, {
			pingChartDurationMins: 30,
			scanConcurrency: 500,
			pingTcpPort: null,
			pingAlertLossPercent: 12.34,
			pingAlertSpikeWindow: 0,
			pingIntervalSecs: 2.5,
			defaultCidr: '10.0.0.0/24',
			pingMode: 'tcp',
			pingAlertSound: false
		});
		const stored = await settings.saveSettingsDraft(draft);
		const expected: AppConfig = {
			...LOADED,
			pingChartDurationMins: 30,
			scanConcurrency: 128,
			// An emptied field reads as 0, the lowest port.
			pingTcpPort: 1,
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
		expect(stored).toEqual(expected);
		// The ping store works out the length (its test covers the numbers).
		expect(fitPingCharts).toHaveBeenCalledTimes(1);
	});

	it('a failed save shows nothing and leaves the monitors on the saved configuration', async () => {
		shell.fail('save_config', 'Permission denied (os error 13)');
		const draft = { ...settings.draftFrom(LOADED), pingChartDurationMins: 60 };
		await expect(settings.saveSettingsDraft(draft)).resolves.toMatchObject({ pingChartDurationMins: 60 });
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
