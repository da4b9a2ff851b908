// Theme and language of the page: the four stores that mirror the
// appearance settings, the dictionary `t` of the current language, and the
// operations that apply a change to the page, the native window and the
// appearance cache.
//
// The html element carries the resolved theme (data-theme) and language
// (lang); the inline script of index.html set both before the first paint,
// and every change here keeps them current.

import { derived, readable, writable, type Readable } from 'svelte/store';
import { appWindow, reveal } from '$lib/bridge';
import {
	THEME_BACKGROUND,
	cacheAppearance,
	detectSystemLocale,
	getSystemTheme,
	readAppearanceCache,
	resolveCachedTheme,
	rgbaOf,
	supportedLocale,
	type Theme
} from '$lib/appearance';
import { dictionaries, type Dictionary, type Locale } from '$lib/i18n';

export const localeMode = writable<string>('system');
export const locale = writable<Locale>('zh-CN');
export const themeMode = writable<string>('system');
export const theme = writable<string>('dark');

let currentLocaleMode = 'system';
let currentLocale: Locale = 'zh-CN';
let currentThemeMode = 'system';
let currentTheme = 'dark';
localeMode.subscribe((value) => (currentLocaleMode = value));
locale.subscribe((value) => (currentLocale = value));
themeMode.subscribe((value) => (currentThemeMode = value));
theme.subscribe((value) => (currentTheme = value));

/** The dictionary of the current language. */
export const t: Readable<Dictionary> = derived(locale, (value) => dictionaries[value]);

const DARK_QUERY = '(prefers-color-scheme: dark)';

function darkQuery(): MediaQueryList | null {
	return typeof window !== 'undefined' && typeof window.matchMedia === 'function' ? window.matchMedia(DARK_QUERY) : null;
}

/**
 * The theme in effect: the system's under "system", else the chosen one. The
 * system's is asked afresh on every read and on every change of the scheme.
 */
export const effectiveTheme: Readable<Theme> = readable<Theme>('dark', (set) => {
	const update = () => set(currentThemeMode === 'system' ? getSystemTheme() : currentTheme === 'light' ? 'light' : 'dark');
	const stopMode = themeMode.subscribe(update);
	const stopTheme = theme.subscribe(update);
	const query = darkQuery();
	query?.addEventListener('change', update);
	return () => {
		stopMode();
		stopTheme();
		query?.removeEventListener('change', update);
	};
});

function root(): HTMLElement | null {
	return typeof document === 'undefined' ? null : document.documentElement;
}

/** Sets the page's theme attribute. */
export function applyThemeAttribute(resolved: Theme): void {
	const element = root();
	if (element) element.dataset.theme = resolved;
}

function applyLang(resolved: string): void {
	const element = root();
	if (element) element.lang = resolved;
}

/** The native window's background for a theme; failures are ignored. */
export async function syncWindowBackground(resolved: Theme): Promise<void> {
	try {
		await appWindow.setBackgroundColor(rgbaOf(THEME_BACKGROUND[resolved]));
	} catch {
		// Outside the shell, or a window already gone.
	}
}

/** Shows the main window once the page has painted (never stays hidden; see reveal). */
export function revealMainWindow(): Promise<void> {
	return reveal();
}

/** Writes the four current values to the appearance cache. */
export function snapshotAppearanceCache(): void {
	cacheAppearance({
		localeMode: currentLocaleMode,
		locale: currentLocale,
		themeMode: currentThemeMode,
		theme: currentTheme
	});
}

function resolvedTheme(mode: string, chosen: string): Theme {
	if (mode === 'system') return getSystemTheme();
	return chosen === 'light' ? 'light' : 'dark';
}

/** Applies a theme choice at once; the cache and the window background follow asynchronously. */
export function setTheme(mode: string, chosen: string): void {
	themeMode.set(mode);
	theme.set(chosen);
	const resolved = resolvedTheme(mode, chosen);
	applyThemeAttribute(resolved);
	queueMicrotask(() => {
		snapshotAppearanceCache();
		void syncWindowBackground(resolved);
	});
}

/**
 * Applies a language choice. Under "system" the language is detected again;
 * a locale without a dictionary (a hand-edited config.json) shows the
 * system's language instead.
 */
export function setLocale(mode: string, chosen: string): void {
	const resolved = supportedLocale(mode === 'system' ? detectSystemLocale() : chosen);
	localeMode.set(mode);
	locale.set(resolved);
	applyLang(resolved);
	queueMicrotask(snapshotAppearanceCache);
}

/** Applies the cached appearance (or the system's) before the root layout mounts. */
export function bootAppearanceFromCache(): void {
	const record = readAppearanceCache() ?? {
		localeMode: 'system',
		locale: detectSystemLocale(),
		themeMode: 'system',
		theme: getSystemTheme()
	};
	localeMode.set(record.localeMode);
	locale.set(supportedLocale(record.localeMode === 'system' ? detectSystemLocale() : record.locale));
	themeMode.set(record.themeMode);
	theme.set(record.themeMode === 'system' ? getSystemTheme() : record.theme);
	const resolved = resolveCachedTheme(record);
	applyThemeAttribute(resolved);
	applyLang(currentLocale);
	void syncWindowBackground(resolved);
}

let stopWatch: (() => void) | null = null;

/**
 * Calls back with the system theme on every change of the colour scheme.
 * One watch is kept: a new one replaces the old. Answers the stop.
 */
export function watchSystemTheme(callback: (system: Theme) => void): () => void {
	stopWatch?.();
	const query = darkQuery();
	if (!query) {
		stopWatch = null;
		return () => {};
	}
	const onChange = () => callback(getSystemTheme());
	query.addEventListener('change', onChange);
	const stop = () => {
		query.removeEventListener('change', onChange);
		if (stopWatch === stop) stopWatch = null;
	};
	stopWatch = stop;
	return stop;
}
