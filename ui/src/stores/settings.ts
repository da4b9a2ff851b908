// The settings view's editing rules. The network and alert fields are a
// draft: typing changes only the draft, so a value on its way ("3" before
// "30", an emptied field) never reaches the configuration in use. Save
// normalises the draft over the configuration in use, makes that the
// configuration in use and sends it; the fields then show the normalised
// values. The choices of the upper sections (update check, appearance,
// close behaviour) are saved at once, without touching an unsaved draft.

import { get } from 'svelte/store';
import { normalizeConfig, type AppConfig } from '$lib/config';
import { appConfig, saveAppConfig } from './config';
import { fitPingCharts } from './ping';
import { cancelUpdateDownload } from './update';

/** The fields edited as a draft; a number field the user emptied holds null. */
export interface SettingsDraft {
	defaultCidr: string;
	scanConcurrency: number | null;
	pingMode: string;
	pingIntervalSecs: number | null;
	pingChartDurationMins: number | null;
	pingTcpPort: number | null;
	pingAlertEnabled: boolean;
	pingAlertLossPercent: number | null;
	pingAlertSpikeWindow: number | null;
	pingAlertSound: boolean;
	pingAlertNotify: boolean;
}

export const DRAFT_KEYS = [
	'defaultCidr',
	'scanConcurrency',
	'pingMode',
	'pingIntervalSecs',
	'pingChartDurationMins',
	'pingTcpPort',
	'pingAlertEnabled',
	'pingAlertLossPercent',
	'pingAlertSpikeWindow',
	'pingAlertSound',
	'pingAlertNotify'
] as const satisfies readonly (keyof SettingsDraft & keyof AppConfig)[];

/** A draft holding the fields of `config`. */
export function draftFrom(config: AppConfig): SettingsDraft {
	const draft: Record<string, unknown> = {};
	for (const key of DRAFT_KEYS) draft[key] = config[key];
	return draft as unknown as SettingsDraft;
}

/** The configuration that saving `draft` over `config` stores: normalised. */
export function configWithDraft(config: AppConfig, draft: SettingsDraft): AppConfig {
	return normalizeConfig({ ...config, ...draft });
}

/**
 * Saves the draft: the normalised configuration becomes the one in use at
 * once (so a choice saved at once right after builds on it) and is sent.
 * Answers it for the fields to show. A failed save shows nothing; the
 * monitors keep running on the configuration last saved. Null when nothing
 * is loaded.
 */
export async function saveSettingsDraft(draft: SettingsDraft): Promise<AppConfig | null> {
	const config = get(appConfig);
	if (config === null) return null;
	const next = configWithDraft(config, draft);
	appConfig.set(next);
	try {
		await saveAppConfig(next);
	} catch {
		return next;
	}
	fitPingCharts();
	return next;
}

/** A choice saved at once: the configuration in use with `fields` replaced. A failed save shows nothing. */
export async function saveSettingNow(fields: Partial<AppConfig>): Promise<void> {
	const config = get(appConfig);
	if (config === null) return;
	const next = normalizeConfig({ ...config, ...fields });
	appConfig.set(next);
	try {
		await saveAppConfig(next);
	} catch {
		// The choice stays in force for this run; nothing to tell the user.
	}
}

/** The update section's checkbox; turning it off also ends a running download. */
export async function setAutoUpdate(on: boolean): Promise<void> {
	await saveSettingNow({ autoUpdate: on });
	if (!on) await cancelUpdateDownload();
}
