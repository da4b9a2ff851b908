import { describe, expect, it } from 'vitest';
import { mapProbeError, type ProbeErrorTexts } from './errors';

const texts: ProbeErrorTexts = {
	publicBlocked: 'Range includes public addresses; confirm to proceed',
	customPortsRequired: 'Enter ports to scan',
	tooManyPorts: 'Too many ports (max {max})',
	rangeRequired: 'Enter an IP range'
};

describe('mapProbeError', () => {
	it.each([
		['public_range', { message: texts.publicBlocked, code: 'public_range', own: { key: 'publicBlocked' } }],
		// the task's own refusal carries the code inside a longer text
		['public_range_requires_confirm', { message: texts.publicBlocked, code: 'public_range', own: { key: 'publicBlocked' } }],
		['custom_ports_required', { message: texts.customPortsRequired, own: { key: 'customPortsRequired' } }],
		['too_many_ports:512', { message: 'Too many ports (max 512)', own: { key: 'tooManyPorts', max: '512' } }],
		['too_many_ports:70000', { message: 'Too many ports (max 70000)', own: { key: 'tooManyPorts', max: '70000' } }],
		['too_many_ports:', { message: 'too_many_ports:' }], // no number: shown as it came
		['probe already running', { message: 'probe already running' }],
		['invalid range "10.0.0.1-": missing end', { message: 'invalid range "10.0.0.1-": missing end' }]
	])('%s', (text, expected) => {
		expect(mapProbeError(text, texts)).toEqual(expected);
	});

	it('puts the limit into the translated text', () => {
		expect(mapProbeError('too_many_ports:512', { ...texts, tooManyPorts: '端口数量过多（最多 {max} 个）' }).message).toBe(
			'端口数量过多（最多 512 个）'
		);
	});
});
