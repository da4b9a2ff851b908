// What the page knows about the system's colour scheme and language, and the
// appearance cache that lets the next start paint in the right theme before
// the back end has answered.
//
// The cache holds the last applied {localeMode, locale, themeMode, theme}.
// It is a copy, not the source: config.json stays the truth, and the cache is
// rewritten from the stores whenever the appearance changes. Storage may be
// missing or refuse (a locked-down web view); then nothing is cached and the
// page starts from the system's values.

import { isLocale, type Locale } from './i18n';

export type Theme = 'dark' | 'light';

export const APPEARANCE_CACHE_KEY = 'quorvel-appearance';

/** The native window background per theme; the same as each theme's --c-bg. */
export const THEME_BACKGROUND: Readonly<Record<Theme, string>> = {
	light: '#f0f2f5',
	dark: '#121212'
};

export interface AppearanceRecord {
	localeMode: string;
	locale: string;
	themeMode: string;
	theme: string;
}

const DARK_QUERY = '(prefers-color-scheme: dark)';

/** "dark" when the system prefers a dark scheme, else "light"; "dark" without a window. */
export function getSystemTheme(): Theme {
	if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return 'dark';
	return window.matchMedia(DARK_QUERY).matches ? 'dark' : 'light';
}

/** "zh-CN" when the first preferred language is Chinese, else "en-US". */
export function detectSystemLocale(): Locale {
	if (typeof navigator === 'undefined') return 'en-US';
	const language = navigator.languages?.[0] ?? navigator.language ?? 'en-US';
	return language.toLowerCase().startsWith('zh') ? 'zh-CN' : 'en-US';
}

/**
 * A locale the page has a dictionary for: the given one when known, else the
 * system's. A hand-edited config.json may name any text.
 */
export function supportedLocale(locale: string): Locale {
	return isLocale(locale) ? locale : detectSystemLocale();
}

function storage(): Storage | null {
	try {
		return typeof localStorage === 'undefined' ? null : localStorage;
	} catch {
		// Reading the property itself throws where storage is forbidden.
		return null;
	}
}

/** The cached record, or null when storage is missing, the key absent or the text unparsable. */
export function readAppearanceCache(): AppearanceRecord | null {
	try {
		const text = storage()?.getItem(APPEARANCE_CACHE_KEY);
		if (text === null || text === undefined) return null;
		const record: unknown = JSON.parse(text);
		return typeof record === 'object' && record !== null ? (record as AppearanceRecord) : null;
	} catch {
		return null;
	}
}

/** Writes the whole record (in the key order above); storage errors are ignored. */
export function cacheAppearance(record: AppearanceRecord): void {
	const { localeMode, locale, themeMode, theme } = record;
	try {
		storage()?.setItem(APPEARANCE_CACHE_KEY, JSON.stringify({ localeMode, locale, themeMode, theme }));
	} catch {
		// Full or refused: the next start paints with the system's values.
	}
}

/** The theme a record paints: the system's under "system", else its own. */
export function resolveCachedTheme(record: Pick<AppearanceRecord, 'themeMode' | 'theme'>): Theme {
	if (record.themeMode === 'system') return getSystemTheme();
	return record.theme === 'light' ? 'light' : 'dark';
}

/** [red, green, blue, alpha] of a "#rrggbb" colour, as the window takes it. */
export function rgbaOf(hex: string): [number, number, number, number] {
	const value = Number.parseInt(hex.slice(1), 16);
	return [(value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff, 255];
}

// The choices of the title bar's and the settings view's menus.

export type ThemeChoice = 'system' | Theme;
export type LocaleChoice = 'system' | Locale;

export function themeFromChoice(choice: ThemeChoice): { themeMode: 'system' | 'user'; theme: Theme } {
	return choice === 'system' ? { themeMode: 'system', theme: getSystemTheme() } : { themeMode: 'user', theme: choice };
}

export function localeFromChoice(choice: LocaleChoice): { localeMode: 'system' | 'user'; locale: Locale } {
	return choice === 'system'
		? { localeMode: 'system', locale: detectSystemLocale() }
		: { localeMode: 'user', locale: choice };
}

/** The choice a menu marks as current. */
export function currentThemeChoice(themeMode: string, theme: string): string {
	return themeMode === 'system' ? 'system' : theme;
}

export function currentLocaleChoice(localeMode: string, locale: string): string {
	return localeMode === 'system' ? 'system' : locale;
}
