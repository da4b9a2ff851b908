// The scan's refusals that the window words itself.
//
// The back end answers three of its refusals with codes rather than texts, so
// that the window can say them in the user's language; every other error text
// (a range the grammar rejects, "probe already running") is shown as it came.

/** The dictionary texts the codes map to. */
export interface ProbeErrorTexts {
	publicBlocked: string;
	customPortsRequired: string;
	/** Carries "{max}" where the limit goes. */
	tooManyPorts: string;
}

export interface ProbeError {
	message: string;
	code?: 'public_range';
}

export const PUBLIC_RANGE = 'public_range';
const CUSTOM_PORTS_REQUIRED = 'custom_ports_required';
const TOO_MANY_PORTS = /too_many_ports:(\d+)/;

/** The message to show for a scan error text, and its code when it has one. */
export function mapProbeError(text: string, texts: ProbeErrorTexts): ProbeError {
	if (text.includes(PUBLIC_RANGE)) return { message: texts.publicBlocked, code: PUBLIC_RANGE };
	if (text.includes(CUSTOM_PORTS_REQUIRED)) return { message: texts.customPortsRequired };
	const tooMany = TOO_MANY_PORTS.exec(text);
	if (tooMany) return { message: texts.tooManyPorts.replace('{max}', tooMany[1] ?? '') };
	return { message: text };
}
