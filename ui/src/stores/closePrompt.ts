// The close prompt: the back end asks (the window's close button with
// "ask" as the close behaviour) and the dialog answers with "resolve_close".
// With "Don't ask again" the choice is saved first and only then answered:
// "quit" ends the program, and a save still on its way would be lost.

import { get, writable } from 'svelte/store';
import { listen, resolveClose, type Unlisten } from '$lib/bridge';
import { normalizeConfig } from '$lib/config';
import { appConfig, saveAppConfig } from './config';

export const CLOSE_PROMPT_EVENT = 'app:close-prompt';
/** Sent once a run when "to the tray" minimised the window because no tray host runs. */
export const TRAY_MISSING_EVENT = 'app:tray-missing';

export type CloseAnswer = 'cancel' | 'tray' | 'quit';

export const closePromptOpen = writable<boolean>(false);
/** The "Don't ask again" checkbox. */
export const closePromptRemember = writable<boolean>(false);

/** Whether the notice that the window went to the task bar instead of the tray is shown. */
export const trayMissingNotice = writable<boolean>(false);

/** Listens for the back end's word that no tray host runs; it opens the notice. Answers the unsubscribe. */
export async function listenForTrayMissing(): Promise<Unlisten> {
	return listen<null>(TRAY_MISSING_EVENT, () => trayMissingNotice.set(true));
}

/** Listens for the back end's prompt; each one clears the checkbox and opens the dialog. Answers the unsubscribe. */
export async function listenForClosePrompt(): Promise<Unlisten> {
	return listen<null>(CLOSE_PROMPT_EVENT, () => {
		closePromptRemember.set(false);
		closePromptOpen.set(true);
	});
}

async function rememberChoice(action: 'tray' | 'quit'): Promise<void> {
	const config = get(appConfig);
	if (config === null) return;
	const next = normalizeConfig({ ...config, closeBehavior: action });
	appConfig.set(next);
	try {
		await saveAppConfig(next);
	} catch {
		// The answer still counts; the prompt simply comes again next time.
	}
}

/** One of the three buttons (the backdrop is "cancel"). */
export async function answerClosePrompt(action: CloseAnswer): Promise<void> {
	const remember = get(closePromptRemember);
	if (action !== 'cancel' && remember) await rememberChoice(action);
	closePromptOpen.set(false);
	try {
		await resolveClose(action);
	} catch (error) {
		console.error('could not answer the close prompt:', error);
	}
}
