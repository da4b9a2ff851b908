// The settings in use and the running version, one of each for the page's
// whole run. The shell loads both at start; the settings view, the update
// client and the close prompt change the configuration.

import { writable, type Readable } from 'svelte/store';
import { appVersion as shellVersion, saveConfig } from '$lib/bridge';

export { defaultConfig, normalizeConfig, type AppConfig } from '$lib/config';
import { normalizeConfig, type AppConfig, type ConfigInput } from '$lib/config';

/** The version this build carries, shown until the shell has answered. */
export const BUILT_VERSION = '0.3.0';

/** The configuration in use; null until the shell has loaded it at start. */
export const appConfig = writable<AppConfig | null>(null);

const saved = writable<AppConfig | null>(null);

/**
 * The configuration as last loaded or saved, normalised; null until loaded.
 * The settings view edits `appConfig` as the user types, so a field on its
 * way from "3" to "30" passes through values nobody chose: what runs (the
 * monitors' chart sizes and alerts) reads this store instead.
 */
export const savedConfig: Readable<AppConfig | null> = { subscribe: saved.subscribe };

/** Records `config` as the one in force (after a load or a successful save). */
export function noteSavedConfig(config: ConfigInput): void {
	saved.set(normalizeConfig(config));
}

/** Saves `config`; once the back end has it, it becomes the saved configuration. Rejects like the command. */
export async function saveAppConfig(config: ConfigInput): Promise<void> {
	await saveConfig(config);
	noteSavedConfig(config);
}

export const appVersion = writable<string>(BUILT_VERSION);

let versionAsked = false;

/** Asks the shell once per run; a non-empty answer replaces the version, failures are ignored. */
export async function loadAppVersion(): Promise<void> {
	if (versionAsked) return;
	versionAsked = true;
	try {
		const reported = await shellVersion();
		if (typeof reported === 'string' && reported !== '') appVersion.set(reported);
	} catch {
		// Outside the shell, or a shell without the command: the built version stays.
	}
}
