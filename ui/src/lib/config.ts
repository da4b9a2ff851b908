// The user's settings as the front end holds them, and the one normalisation
// every configuration passes on its way in from the back end and out to it.
//
// config.json is a file the user can edit, so any value may be out of range,
// of the wrong type or missing. Normalising at the bridge keeps such values
// away from every view: a number is clamped into its range (and rounded
// where the setting is a whole number), a text setting with a fixed set of
// values falls back to its default. Keys not listed here pass unchanged.

import { detectSystemLocale } from './appearance';

export type CloseBehavior = 'ask' | 'tray' | 'quit';

/** The 18 settings of config.json. */
export interface AppConfig {
	localeMode: string;
	locale: string;
	themeMode: string;
	theme: string;
	defaultCidr: string;
	scanConcurrency: number;
	pingIntervalSecs: number;
	pingMode: string;
	pingTcpPort: number;
	pingChartDurationMins: number;
	pingAlertEnabled: boolean;
	pingAlertLossPercent: number;
	pingAlertSpikeWindow: number;
	pingAlertSound: boolean;
	pingAlertNotify: boolean;
	closeBehavior: string;
	autoUpdate: boolean;
	ignoredUpdateVersion: string;
}

/** A configuration as it may arrive: any key missing, any value of any type. */
export type ConfigInput = { readonly [K in keyof AppConfig]?: unknown };

/** A fresh record of the defaults. */
export function defaultConfig(): AppConfig {
	return {
		localeMode: 'system',
		locale: detectSystemLocale(),
		themeMode: 'system',
		theme: 'dark',
		defaultCidr: '192.168.1.0/24',
		scanConcurrency: 64,
		pingIntervalSecs: 1,
		pingMode: 'icmp',
		pingTcpPort: 443,
		pingChartDurationMins: 10,
		pingAlertEnabled: true,
		pingAlertLossPercent: 5,
		pingAlertSpikeWindow: 3,
		pingAlertSound: true,
		pingAlertNotify: true,
		closeBehavior: 'ask',
		autoUpdate: true,
		ignoredUpdateVersion: ''
	};
}

interface NumberRule {
	fallback: number;
	lowest: number;
	highest: number;
	whole: boolean;
}

const NUMBER_RULES = {
	scanConcurrency: { fallback: 64, lowest: 1, highest: 128, whole: true },
	pingIntervalSecs: { fallback: 1, lowest: 1, highest: 3600, whole: true },
	pingTcpPort: { fallback: 443, lowest: 1, highest: 65535, whole: true },
	pingChartDurationMins: { fallback: 10, lowest: 1, highest: 180, whole: true },
	pingAlertSpikeWindow: { fallback: 3, lowest: 1, highest: 32, whole: true },
	pingAlertLossPercent: { fallback: 5, lowest: 0, highest: 100, whole: false }
} as const satisfies Partial<Record<keyof AppConfig, NumberRule>>;

// Number() is the platform's own conversion: "12" is 12, null is 0, true is
// 1, a missing key (undefined) or any other text is NaN and so the default.
function normalizeNumber(value: unknown, rule: NumberRule): number {
	const number = typeof value === 'number' ? value : Number(value);
	if (!Number.isFinite(number)) return rule.fallback;
	const clamped = Math.min(rule.highest, Math.max(rule.lowest, number));
	// Math.round rounds halves up, and the value is not negative here.
	return rule.whole ? Math.round(clamped) : clamped;
}

/** A normalised copy of `config`; keys other than the ones normalised stay as they are. */
export function normalizeConfig(config: ConfigInput): AppConfig {
	const out: Record<string, unknown> = { ...config };
	for (const [key, rule] of Object.entries(NUMBER_RULES)) out[key] = normalizeNumber(config[key as keyof AppConfig], rule);
	out.pingMode = config.pingMode === 'tcp' ? 'tcp' : 'icmp';
	out.closeBehavior = config.closeBehavior === 'tray' || config.closeBehavior === 'quit' ? config.closeBehavior : 'ask';
	return out as unknown as AppConfig;
}
