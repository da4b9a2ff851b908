// The one gateway from the page to the desktop shell.
//
// The shell injects a frozen `window.__quorvel` object into our own page before
// any of our scripts run. Every other module goes through the functions here,
// so the shape of that object and the policy for its absence live in one place.
// Outside the shell (a plain browser, the unit tests) the object is missing and
// every call fails with a plain error instead of throwing a TypeError.

/** Removes an event subscription. */
export type Unlisten = () => void;

/** An event as the shell delivers it: the name and the decoded payload. */
export interface ShellEvent<T> {
	event: string;
	payload: T;
}

/** The window commands the shell answers itself. */
interface ShellWindow {
	minimize(): Promise<void>;
	maximize(): Promise<void>;
	unmaximize(): Promise<void>;
	toggleMaximize(): Promise<void>;
	isMaximized(): Promise<boolean>;
	isVisible(): Promise<boolean>;
	close(): Promise<void>;
	startDragging(): Promise<void>;
	show(): Promise<void>;
	hide(): Promise<void>;
	setFocus(): Promise<void>;
	setBackgroundColor(rgba: [number, number, number, number]): Promise<void>;
}

/** What the shell's injected script provides. */
interface ShellBridge {
	invoke(name: string, args?: Record<string, unknown> | ArrayBuffer | ArrayBufferView): Promise<unknown>;
	listen(event: string, handler: (event: ShellEvent<unknown>) => void): Promise<Unlisten>;
	window: ShellWindow;
	version(): Promise<string> | string;
}

declare global {
	interface Window {
		__quorvel?: ShellBridge;
	}
}

const MISSING_BRIDGE = 'not running inside the desktop shell';

function bridge(): ShellBridge {
	const found = typeof window === 'undefined' ? undefined : window.__quorvel;
	if (!found) throw new Error(MISSING_BRIDGE);
	return found;
}

/** True when the page runs inside the shell. */
export function hasShell(): boolean {
	return typeof window !== 'undefined' && window.__quorvel !== undefined;
}

/**
 * Calls a command of the program. Resolves with its answer; rejects with the
 * error text the program gave (a string), exactly as the user should read it.
 */
export async function invoke<T>(
	name: string,
	args?: Record<string, unknown> | ArrayBuffer | ArrayBufferView
): Promise<T> {
	return (await bridge().invoke(name, args)) as T;
}

/** Subscribes to an event of the program; resolves with the unsubscribe function. */
export async function listen<T>(event: string, handler: (event: ShellEvent<T>) => void): Promise<Unlisten> {
	return bridge().listen(event, handler as (event: ShellEvent<unknown>) => void);
}

/** The program's version as the shell reports it. */
export async function appVersion(): Promise<string> {
	return await bridge().version();
}

/** The main window. Each call goes to the shell, which answers it itself. */
export const appWindow = {
	// async, so that a missing shell rejects like any other failure.
	minimize: async () => bridge().window.minimize(),
	maximize: async () => bridge().window.maximize(),
	unmaximize: async () => bridge().window.unmaximize(),
	toggleMaximize: async () => bridge().window.toggleMaximize(),
	isMaximized: async () => bridge().window.isMaximized(),
	close: async () => bridge().window.close(),
	startDragging: async () => bridge().window.startDragging(),
	show: async () => bridge().window.show(),
	setBackgroundColor: async (rgba: [number, number, number, number]) => bridge().window.setBackgroundColor(rgba)
};

/** How long the window may stay hidden waiting for frames that may never come. */
export const REVEAL_TIMEOUT_MS = 300;

/**
 * Asks the shell to show the window once the page has painted, so the user
 * never sees an empty frame. The window starts hidden, and WebKit may not run
 * animation frames for a page in a hidden window, so waiting for frames alone
 * could keep it hidden for good: a short timeout races the two frames, and a
 * page that already knows it is hidden shows at once. Whichever comes first
 * shows the window; the others do nothing. Resolves once show was asked and
 * answered (a failure is logged, not thrown: there is nobody to tell).
 */
export function reveal(show: () => Promise<void> = appWindow.show): Promise<void> {
	return new Promise((resolve) => {
		let done = false;
		let timer: ReturnType<typeof setTimeout> | undefined;
		const fire = () => {
			if (done) return;
			done = true;
			clearTimeout(timer);
			show().then(resolve, (error: unknown) => {
				console.error('could not show the window:', error);
				resolve();
			});
		};
		if (document.visibilityState === 'hidden') {
			fire();
			return;
		}
		timer = setTimeout(fire, REVEAL_TIMEOUT_MS);
		// The first frame's callback runs before that frame paints, the second's after.
		requestAnimationFrame(() => requestAnimationFrame(fire));
	});
}
