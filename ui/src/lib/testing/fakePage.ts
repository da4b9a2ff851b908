// A page for unit tests in Node: the html element, the colour-scheme media
// query (switchable), the browser's languages, localStorage, the window's
// focus events and animation frames, with the recording shell in place.

import { vi } from 'vitest';
import { installFakeShell, type FakeShell } from './fakeShell';

export interface PageOptions {
	dark?: boolean;
	languages?: string[];
	/** Initial localStorage content. */
	storage?: Record<string, string>;
	/** Every storage access throws, as in a locked-down web view. */
	storageRefuses?: boolean;
}

export interface FakePage {
	shell: FakeShell;
	root: { dataset: Record<string, string>; lang: string };
	storage: Map<string, string>;
	/** Switches the system's colour scheme and tells the watchers. */
	setDark(dark: boolean): void;
	setLanguages(languages: string[]): void;
	/** Fires the window's focus event. */
	focus(): void;
	/** Number of live listeners of the colour-scheme query. */
	schemeListeners(): number;
}

export function installFakePage(options: PageOptions = {}): FakePage {
	let dark = options.dark ?? true;
	const schemeListeners = new Set<() => void>();
	const windowListeners = new Map<string, Set<() => void>>();
	const storage = new Map(Object.entries(options.storage ?? {}));
	const refuse = () => {
		throw new Error('SecurityError');
	};
	const query = {
		get matches() {
			return dark;
		},
		addEventListener: (_: string, listener: () => void) => schemeListeners.add(listener),
		removeEventListener: (_: string, listener: () => void) => schemeListeners.delete(listener)
	};
	const shell = installFakeShell({
		matchMedia: (text: string) => (text === '(prefers-color-scheme: dark)' ? query : { matches: false }),
		addEventListener: (name: string, listener: () => void) => {
			const set = windowListeners.get(name) ?? new Set();
			set.add(listener);
			windowListeners.set(name, set);
		},
		removeEventListener: (name: string, listener: () => void) => windowListeners.get(name)?.delete(listener)
	});
	const root = { dataset: {} as Record<string, string>, lang: '' };
	vi.stubGlobal('document', { documentElement: root, visibilityState: 'visible' });
	vi.stubGlobal('requestAnimationFrame', (callback: () => void) => setTimeout(callback, 0));
	const navigatorStub = { languages: options.languages ?? ['zh-CN'], language: (options.languages ?? ['zh-CN'])[0] };
	vi.stubGlobal('navigator', navigatorStub);
	vi.stubGlobal(
		'localStorage',
		options.storageRefuses
			? { getItem: refuse, setItem: refuse }
			: {
					getItem: (key: string) => storage.get(key) ?? null,
					setItem: (key: string, value: string) => void storage.set(key, String(value))
				}
	);
	return {
		shell,
		root,
		storage,
		setDark(next) {
			dark = next;
			for (const listener of [...schemeListeners]) listener();
		},
		setLanguages(languages) {
			navigatorStub.languages = languages;
			navigatorStub.language = languages[0];
		},
		focus() {
			for (const listener of [...(windowListeners.get('focus') ?? [])]) listener();
		},
		schemeListeners: () => schemeListeners.size
	};
}
