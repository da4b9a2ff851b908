// The theme and language choices as the title bar's menus and the settings
// view offer them, in this order, with their labels.

import type { LocaleChoice, ThemeChoice } from '$lib/appearance';
import type { Dictionary } from '$lib/i18n';

export const THEME_ITEMS: ReadonlyArray<{ choice: ThemeChoice; label: (t: Dictionary) => string }> = [
	{ choice: 'system', label: (t) => t.settings.themeAuto },
	{ choice: 'light', label: (t) => t.settings.themeLight },
	{ choice: 'dark', label: (t) => t.settings.themeDark }
];

export const LOCALE_ITEMS: ReadonlyArray<{ choice: LocaleChoice; label: (t: Dictionary) => string }> = [
	{ choice: 'system', label: (t) => t.settings.localeSystem },
	{ choice: 'zh-CN', label: (t) => t.settings.localeZh },
	{ choice: 'en-US', label: (t) => t.settings.localeEn }
];
