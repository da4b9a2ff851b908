// The update client's face towards the shell: its phase (for the title bar's
// button) and its start, stop and check entry points. The client itself —
// checks, downloads, the dialog — plugs in here; until it does, the client
// starts nothing and a check opens nothing.

import { writable } from 'svelte/store';

export type UpdatePhase = 'idle' | 'checking' | 'downloading' | 'ready' | 'installing';

export const updatePhase = writable<UpdatePhase>('idle');

/** Starts the client after the configuration is loaded; answers its stop. */
export function startUpdateClient(): () => void {
	return () => {};
}

/** Opens the update dialog and checks (the title bar's update button). */
export function openUpdateCheck(): void {}
