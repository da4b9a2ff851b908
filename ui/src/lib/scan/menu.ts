// Closing a drop-down menu on a click anywhere outside it.

import type { Attachment } from 'svelte/attachments';

/**
 * Attachment for the element that holds a menu's button and its list: calls
 * `close` when a click lands outside that element. Clicks on the button
 * itself stay inside, so its own toggle is not undone.
 */
export function closeOnOutsideClick(close: () => void): Attachment<HTMLElement> {
	return (node) => {
		const listener = (event: MouseEvent) => {
			if (event.target instanceof Node && node.contains(event.target)) return;
			close();
		};
		window.addEventListener('click', listener, true);
		return () => window.removeEventListener('click', listener, true);
	};
}
