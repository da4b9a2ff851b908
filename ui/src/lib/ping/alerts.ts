// The two ways an alert reaches a user who is not looking at the window: a
// short tone and a desktop notification. Either may be missing from the web
// view (no audio device, notifications not offered) or refused; then the
// alert stays silent, and the log line the caller writes is all there is.

/** The tone: one sine at this pitch, fading out. */
const TONE_HZ = 880;
const TONE_GAIN = 0.08;
/** Gain the fade ends at (an exponential ramp cannot reach 0). */
const TONE_END_GAIN = 0.001;
const TONE_FADE_SECS = 0.25;
const TONE_STOP_SECS = 0.28;

type AudioContextClass = new () => AudioContext;

function audioContextClass(): AudioContextClass | null {
	const scope = globalThis as { AudioContext?: AudioContextClass; webkitAudioContext?: AudioContextClass };
	return scope.AudioContext ?? scope.webkitAudioContext ?? null;
}

/** Plays the alert tone through the page's audio; silence where there is none. */
export function playAlertTone(): void {
	try {
		const Context = audioContextClass();
		if (Context === null) return;
		const context = new Context();
		const oscillator = context.createOscillator();
		const gain = context.createGain();
		oscillator.type = 'sine';
		oscillator.frequency.value = TONE_HZ;
		const start = context.currentTime;
		gain.gain.setValueAtTime(TONE_GAIN, start);
		gain.gain.exponentialRampToValueAtTime(TONE_END_GAIN, start + TONE_FADE_SECS);
		oscillator.connect(gain);
		gain.connect(context.destination);
		oscillator.onended = () => {
			void context.close().catch(() => {});
		};
		oscillator.start(start);
		oscillator.stop(start + TONE_STOP_SECS);
	} catch {
		// No sound, no harm: the alert is in the log.
	}
}

type NotificationClass = {
	new (title: string, options?: NotificationOptions): Notification;
	readonly permission: NotificationPermission;
	requestPermission(): Promise<NotificationPermission>;
};

function notificationClass(): NotificationClass | null {
	return (globalThis as { Notification?: NotificationClass }).Notification ?? null;
}

/** Shows a silent desktop notification, asking for permission first while it is undecided. */
export async function showDesktopNotification(title: string, body: string): Promise<void> {
	try {
		const Notice = notificationClass();
		if (Notice === null) return;
		let permission = Notice.permission;
		if (permission === 'default') permission = await Notice.requestPermission();
		if (permission !== 'granted') return;
		new Notice(title, { body, silent: true });
	} catch {
		// Refused or unsupported: nothing to show.
	}
}
