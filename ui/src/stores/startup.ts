// The root layout's start-up: listeners, version, configuration, appearance,
// reveal, update client, and the watches that follow the system's colour
// scheme and language. Kept out of the component so it can be driven and
// checked without a page.

import { get } from 'svelte/store';
import { getConfig } from '$lib/bridge';
import { cacheAppearance, detectSystemLocale, resolveCachedTheme } from '$lib/appearance';
import { defaultConfig, type AppConfig } from '$lib/config';
import type { ScanStoreHooks } from '$lib/tasks/types';
import {
	applyThemeAttribute,
	revealMainWindow,
	setLocale,
	setTheme,
	syncWindowBackground,
	themeMode,
	watchSystemTheme
} from './appearance';
import { registerBackendListeners } from './backend';
import { appConfig, loadAppVersion, noteSavedConfig } from './config';
import { startUpdateClient } from './update';

/**
 * The configuration to start with: the defaults overlaid key by key with the
 * saved settings (already normalised by the bridge), or the defaults alone
 * when they cannot be read.
 */
export async function loadStartConfig(): Promise<AppConfig> {
	let config = defaultConfig();
	try {
		config = { ...defaultConfig(), ...(await getConfig()) };
	} catch {
		// Nothing to show: the defaults are a working configuration.
	}
	return { ...config, pingMode: config.pingMode === 'tcp' ? 'tcp' : 'icmp' };
}

/** Applies the loaded configuration to the stores, the page, the cache and the window. */
export function applyStartConfig(config: AppConfig): void {
	appConfig.set(config);
	noteSavedConfig(config);
	setLocale(config.localeMode, config.locale);
	setTheme(config.themeMode, config.theme);
	const { localeMode, locale, themeMode: mode, theme } = config;
	cacheAppearance({ localeMode, locale, themeMode: mode, theme });
	void syncWindowBackground(resolveCachedTheme(config));
}

/**
 * Everything the root layout starts when it mounts. Answers the cleanup for
 * its unmount: the update client, the colour-scheme watch and the focus
 * handler end; the event subscriptions and the dashboard timer stay.
 */
export function startShell(scan: ScanStoreHooks): () => void {
	let mounted = true;
	let stopUpdateClient: (() => void) | null = null;

	void registerBackendListeners(scan);
	void loadAppVersion();

	void (async () => {
		try {
			applyStartConfig(await loadStartConfig());
		} finally {
			// The window starts hidden: whatever happened above, it must appear.
			await revealMainWindow();
		}
		if (mounted) stopUpdateClient = startUpdateClient();
	})();

	const stopWatch = watchSystemTheme((system) => {
		if (get(themeMode) !== 'system') return;
		applyThemeAttribute(system);
		void syncWindowBackground(system);
	});

	// A change of the system's language is picked up when the user comes back to the window.
	const onFocus = () => {
		if (get(appConfig)?.localeMode === 'system') setLocale('system', detectSystemLocale());
	};
	const page = typeof window !== 'undefined' && typeof window.addEventListener === 'function' ? window : null;
	page?.addEventListener('focus', onFocus);

	return () => {
		mounted = false;
		stopUpdateClient?.();
		stopWatch();
		page?.removeEventListener('focus', onFocus);
	};
}
