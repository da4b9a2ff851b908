// The appearance choices of the title bar's menus (and the settings view):
// applied to the page at once, then stored in the configuration and saved
// when one is loaded. A failed save is not shown; the page already shows the
// choice, and the appearance cache keeps it for the next start.

import { get } from 'svelte/store';
import { localeFromChoice, themeFromChoice, type LocaleChoice, type ThemeChoice } from '$lib/appearance';
import type { AppConfig } from '$lib/config';
import { setLocale, setTheme } from './appearance';
import { appConfig, saveAppConfig } from './config';

function storeAndSave(fields: Partial<AppConfig>): Promise<void> {
	const config = get(appConfig);
	if (config === null) return Promise.resolve();
	const next = { ...config, ...fields };
	appConfig.set(next);
	return saveAppConfig(next).catch(() => {});
}

export function chooseTheme(choice: ThemeChoice): Promise<void> {
	const { themeMode, theme } = themeFromChoice(choice);
	setTheme(themeMode, theme);
	return storeAndSave({ themeMode, theme });
}

export function chooseLocale(choice: LocaleChoice): Promise<void> {
	const { localeMode, locale } = localeFromChoice(choice);
	setLocale(localeMode, locale);
	return storeAndSave({ localeMode, locale });
}
