import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { REVEAL_TIMEOUT_MS, reveal } from './bridge';

// A hand-driven stand-in for the browser's animation frames: nothing runs until
// the test says a frame happened, which is how a hidden WebKit window behaves.
let frames: Array<() => void> = [];
function runFrame() {
	const due = frames;
	frames = [];
	for (const callback of due) callback();
}

function stubPage(visibility: DocumentVisibilityState) {
	vi.stubGlobal('document', { visibilityState: visibility });
	vi.stubGlobal('requestAnimationFrame', (callback: () => void) => {
		frames.push(callback);
		return frames.length;
	});
}

beforeEach(() => {
	vi.useFakeTimers();
	frames = [];
});

afterEach(() => {
	vi.useRealTimers();
	vi.unstubAllGlobals();
});

type Step = 'frame' | `wait ${number}`;

describe('reveal', () => {
	// Each row: the page's visibility at start, what then happens, and how many
	// show calls there must be after each step (one entry per step).
	const cases: Array<{ name: string; visibility: DocumentVisibilityState; steps: Step[]; shows: number[] }> = [
		{ name: 'a hidden page shows at once, before any frame', visibility: 'hidden', steps: ['frame', 'frame', `wait ${REVEAL_TIMEOUT_MS}`], shows: [1, 1, 1] },
		{ name: 'two frames show before the timeout, which then does nothing', visibility: 'visible', steps: ['frame', 'frame', `wait ${REVEAL_TIMEOUT_MS}`], shows: [0, 1, 1] },
		{ name: 'one frame is not enough: the page has not painted yet', visibility: 'visible', steps: ['frame', `wait ${REVEAL_TIMEOUT_MS - 1}`], shows: [0, 0] },
		{ name: 'no frames at all: the timeout shows the window', visibility: 'visible', steps: [`wait ${REVEAL_TIMEOUT_MS - 1}`, 'wait 1'], shows: [0, 1] },
		{ name: 'frames arriving after the timeout do not show again', visibility: 'visible', steps: [`wait ${REVEAL_TIMEOUT_MS}`, 'frame', 'frame', 'frame'], shows: [1, 1, 1, 1] },
		{ name: 'a frame, then the timeout, then the second frame', visibility: 'visible', steps: ['frame', `wait ${REVEAL_TIMEOUT_MS}`, 'frame'], shows: [0, 1, 1] }
	];

	it.each(cases)('$name', async ({ visibility, steps, shows }) => {
		stubPage(visibility);
		const show = vi.fn(() => Promise.resolve());
		const revealed = reveal(show);
		const seen: number[] = [];
		for (const step of steps) {
			if (step === 'frame') runFrame();
			else await vi.advanceTimersByTimeAsync(Number(step.slice('wait '.length)));
			seen.push(show.mock.calls.length);
		}
		expect(seen).toEqual(shows);
		await vi.advanceTimersByTimeAsync(10 * REVEAL_TIMEOUT_MS);
		runFrame();
		runFrame();
		expect(show).toHaveBeenCalledTimes(1);
		await expect(revealed).resolves.toBeUndefined();
	});

	it('settles even when the shell refuses to show the window', async () => {
		stubPage('hidden');
		const error = vi.spyOn(console, 'error').mockImplementation(() => {});
		const show = vi.fn(() => Promise.reject(new Error('no such window')));
		await expect(reveal(show)).resolves.toBeUndefined();
		expect(show).toHaveBeenCalledTimes(1);
		expect(error).toHaveBeenCalledOnce();
	});

	it('reaches the shell through the default show when none is given', async () => {
		stubPage('hidden');
		const shellShow = vi.fn(() => Promise.resolve());
		vi.stubGlobal('window', { __quorvel: { window: { show: shellShow } } });
		await reveal();
		expect(shellShow).toHaveBeenCalledTimes(1);
	});
});
