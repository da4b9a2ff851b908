// The settings view's editing rules. The network and alert fields are a
// draft: typing changes only the draft, so a value on its way ("3" before
// "30", an emptied field) never reaches the configuration in use. Save
// first checks every number of the draft against its range, as the tool
// forms do: an emptied or out-of-range field is refused with a text naming
// it, never quietly turned into its lowest value (an emptied concurrency
// used to save 1 and make every later scan crawl). A draft that passes is
// normalised over the configuration in use, made the configuration in use
// and sent; the fields then show the normalised values. The choices of the upper sections (update check, appearance,
// close behaviour) are saved at once, without touching an unsaved draft.

import { get } from 'svelte/store';
import { errorText } from '$lib/bridge';
import { normalizeConfig, type AppConfig } from '$lib/config';
import { checkNumbers, U16_MAX, type FieldLabel, type NumberBounds, type NumberCheck } from '$lib/fields/numbers';
import type { Message } from '$lib/i18n';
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

/** The number fields of the draft. */
export type DraftNumberKey = {
	[K in keyof SettingsDraft]: SettingsDraft[K] extends number | null ? K : never;
}[keyof SettingsDraft];

/** What each number field takes, in the order the view shows them. */
export const SETTINGS_BOUNDS: Readonly<Record<DraftNumberKey, NumberBounds>> = {
	scanConcurrency: { min: 1, max: 128, whole: true },
	pingIntervalSecs: { min: 1, max: 3600, whole: true },
	pingChartDurationMins: { min: 1, max: 180, whole: true },
	pingTcpPort: { min: 1, max: U16_MAX, whole: true },
	pingAlertLossPercent: { min: 0, max: 100, whole: false },
	pingAlertSpikeWindow: { min: 1, max: 20, whole: true }
};

const FIELD_LABELS: Readonly<Record<DraftNumberKey, FieldLabel>> = {
	scanConcurrency: (texts) => texts.settings.scanConcurrency,
	pingIntervalSecs: (texts) => texts.settings.pingInterval,
	pingChartDurationMins: (texts) => texts.settings.pingChartDuration,
	pingTcpPort: (texts) => texts.settings.pingTcpPort,
	pingAlertLossPercent: (texts) => texts.settings.pingAlertLoss,
	pingAlertSpikeWindow: (texts) => texts.settings.pingAlertSpikes
};

/** A refused Save: the first field (in the view's order) that does not fit, and what it takes. */
export interface DraftRefusal {
	field: DraftNumberKey;
	error: Message;
}

/** Null when every number of `draft` fits its range. */
export function checkSettingsDraft(draft: SettingsDraft): DraftRefusal | null {
	const fields = {} as Record<DraftNumberKey, NumberCheck>;
	for (const key of Object.keys(SETTINGS_BOUNDS) as DraftNumberKey[]) {
		fields[key] = { value: draft[key], bounds: SETTINGS_BOUNDS[key], label: FIELD_LABELS[key] };
	}
	const checked = checkNumbers(fields);
	return checked.ok ? null : { field: checked.field, error: checked.error };
}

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

/** What a press of Save came to. */
export type DraftSave =
	| { status: 'refused'; refusal: DraftRefusal }
	/** Sent and stored; `config` is what the fields show now. */
	| { status: 'saved'; config: AppConfig }
	/** In force for this run but not written: `error` says why. */
	| { status: 'failed'; config: AppConfig; error: string };

/**
 * Saves the draft once every number fits: the normalised configuration
 * becomes the one in use at once (so a choice saved at once right after
 * builds on it) and is sent. A failed save keeps the monitors on the
 * configuration last saved. Null when nothing is loaded.
 */
export async function saveSettingsDraft(draft: SettingsDraft): Promise<DraftSave | null> {
	const config = get(appConfig);
	if (config === null) return null;
	const refusal = checkSettingsDraft(draft);
	if (refusal !== null) return { status: 'refused', refusal };
	const next = configWithDraft(config, draft);
	appConfig.set(next);
	try {
		await saveAppConfig(next);
	} catch (error) {
		return { status: 'failed', config: next, error: errorText(error) };
	}
	fitPingCharts();
	return { status: 'saved', config: next };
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
