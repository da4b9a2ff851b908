// The settings in use and the running version, one of each for the page's
// whole run. The shell loads both at start; the settings view, the update
// client and the close prompt change the configuration.

import { writable } from 'svelte/store';
import { appVersion as shellVersion } from '$lib/bridge';

export { defaultConfig, normalizeConfig, type AppConfig } from '$lib/config';
import type { AppConfig } from '$lib/config';

/** The version this build carries, shown until the shell has answered. */
export const BUILT_VERSION = '0.3.0';

/** The configuration in use; null until the shell has loaded it at start. */
export const appConfig = writable<AppConfig | null>(null);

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
