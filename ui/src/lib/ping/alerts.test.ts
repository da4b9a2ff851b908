import { afterEach, describe, expect, it, vi } from 'vitest';
import { playAlertTone, showDesktopNotification } from './alerts';

afterEach(() => {
	vi.unstubAllGlobals();
});

// An audio context that records what the tone asks of it.
function recordingAudio() {
	const steps: string[] = [];
	const oscillators: Array<{ type: string; frequency: { value: number } }> = [];
	let ended: (() => void) | null = null;
	class Context {
		currentTime = 2;
		destination = { name: 'out' };
		createOscillator() {
			const oscillator = {
				type: '',
				frequency: { value: 0 },
				set onended(handler: () => void) {
					ended = handler;
				},
				connect: (node: { name: string }) => steps.push(`oscillator -> ${node.name}`),
				start: (at: number) => steps.push(`start ${at}`),
				stop: (at: number) => steps.push(`stop ${at.toFixed(2)}`)
			};
			oscillators.push(oscillator);
			return oscillator;
		}
		createGain() {
			return {
				name: 'gain',
				gain: {
					setValueAtTime: (value: number, at: number) => steps.push(`gain ${value} at ${at}`),
					exponentialRampToValueAtTime: (value: number, at: number) => steps.push(`ramp ${value} at ${at.toFixed(2)}`)
				},
				connect: (node: { name: string }) => steps.push(`gain -> ${node.name}`)
			};
		}
		close() {
			steps.push('close');
			return Promise.resolve();
		}
	}
	return { Context, steps, oscillators, end: () => ended?.() };
}

describe('playAlertTone', () => {
	it('plays a short fading 880 Hz sine and closes the context when it ends', () => {
		const audio = recordingAudio();
		vi.stubGlobal('AudioContext', audio.Context);
		playAlertTone();
		expect(audio.steps).toEqual(['gain 0.08 at 2', 'ramp 0.001 at 2.25', 'oscillator -> gain', 'gain -> out', 'start 2', 'stop 2.28']);
		audio.end();
		expect(audio.steps.at(-1)).toBe('close');
		expect(audio.oscillators.map((o) => [o.type, o.frequency.value])).toEqual([['sine', 880]]);
	});

	it.each([
		['no audio at all', undefined],
		[
			'a context that cannot be made',
			class {
				constructor() {
					throw new Error('no device');
				}
			}
		]
	])('is silent with %s', (_name, Context) => {
		vi.stubGlobal('AudioContext', Context);
		expect(() => playAlertTone()).not.toThrow();
	});
});

describe('showDesktopNotification', () => {
	function notifications(permission: string, answer: string | Error = 'granted') {
		const shown: Array<[string, unknown]> = [];
		const asked: number[] = [];
		const Notice = Object.assign(
			function (title: string, options: unknown) {
				shown.push([title, options]);
			},
			{
				permission,
				requestPermission: () => {
					asked.push(1);
					return answer instanceof Error ? Promise.reject(answer) : Promise.resolve(answer);
				}
			}
		);
		vi.stubGlobal('Notification', Notice);
		return { shown, asked };
	}

	it.each([
		['granted', 'granted', 0, 1],
		['denied', 'granted', 0, 0],
		['default', 'granted', 1, 1], // asked first, then shown
		['default', 'denied', 1, 0]
	])('permission %s (answer %s): asked %d time(s), shown %d', async (permission, answer, asks, shows) => {
		const { shown, asked } = notifications(permission, answer);
		await showDesktopNotification('Ping alert', 'gw: Loss 10.0%');
		expect(asked).toHaveLength(asks);
		expect(shown).toHaveLength(shows);
		if (shows) expect(shown[0]).toEqual(['Ping alert', { body: 'gw: Loss 10.0%', silent: true }]);
	});

	it('does nothing without notifications, and swallows a failed request', async () => {
		await expect(showDesktopNotification('t', 'b')).resolves.toBeUndefined();
		const { shown } = notifications('default', new Error('not allowed'));
		await expect(showDesktopNotification('t', 'b')).resolves.toBeUndefined();
		expect(shown).toEqual([]);
	});
});
