// The scan's refusals that the window words itself.
//
// The back end answers three of its refusals with codes rather than texts, so
// that the window can say them in the user's language; every other error text
// (a range the grammar rejects, "probe already running") is shown as it came.

/** The dictionary texts the codes map to, and the view's own refusal. */
export interface ProbeErrorTexts {
	publicBlocked: string;
	customPortsRequired: string;
	/** Carries "{max}" where the limit goes. */
	tooManyPorts: string;
	rangeRequired: string;
}

/**
 * One of the window's own texts, kept by name so that a banner can say it
 * again when the user switches the language. A back-end text has none: it
 * stays as it was sent.
 */
export type OwnText = { key: 'publicBlocked' | 'customPortsRequired' | 'rangeRequired' } | { key: 'tooManyPorts'; max: string };

export interface ProbeError {
	message: string;
	code?: 'public_range';
	own?: OwnText;
}

/** `own` in the language of `texts`. */
export function ownText(own: OwnText, texts: ProbeErrorTexts): string {
	if (own.key === 'tooManyPorts') return texts.tooManyPorts.replace('{max}', own.max);
	return texts[own.key];
}

export const PUBLIC_RANGE = 'public_range';
const CUSTOM_PORTS_REQUIRED = 'custom_ports_required';
const TOO_MANY_PORTS = /too_many_ports:(\d+)/;

/** The message to show for a scan error text, and its code when it has one. */
export function mapProbeError(text: string, texts: ProbeErrorTexts): ProbeError {
	const own = (o: OwnText): ProbeError => ({ message: ownText(o, texts), own: o });
	if (text.includes(PUBLIC_RANGE)) return { ...own({ key: 'publicBlocked' }), code: PUBLIC_RANGE };
	if (text.includes(CUSTOM_PORTS_REQUIRED)) return own({ key: 'customPortsRequired' });
	const tooMany = TOO_MANY_PORTS.exec(text);
	if (tooMany) return own({ key: 'tooManyPorts', max: tooMany[1] ?? '' });
	return { message: text };
}
