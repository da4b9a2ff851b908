// The window has no system title bar, so the page asks the shell to move it:
// a left press on an element marked data-drag-region (and not inside one
// marked data-no-drag) starts a native move. The shell needs the press to
// still be held, so the request goes out at once, on the press itself.

import { appWindow } from '$lib/bridge';

const LEFT_BUTTON = 0;

/** Whether a press on `target` should move the window. */
export function pressMovesWindow(target: Element | null, button: number): boolean {
	if (button !== LEFT_BUTTON || target === null) return false;
	return target.closest('[data-no-drag]') === null && target.closest('[data-drag-region]') !== null;
}

export function startDragFrom(event: MouseEvent): void {
	if (!pressMovesWindow(event.target as Element | null, event.button)) return;
	appWindow.startDragging().catch((error: unknown) => console.error('could not move the window:', error));
}

/** Attaches the press handler to a drag region (the title bar). */
export function dragRegion(node: HTMLElement): () => void {
	node.addEventListener('mousedown', startDragFrom);
	return () => node.removeEventListener('mousedown', startDragFrom);
}
