// Text that came from the network, made safe to read on screen.
//
// A peer chooses the bytes of a DNS record, an SNMP string, a redirect URL or
// a host name. Direction controls among them reorder what follows on screen
// ("\u202E" makes "RTL" read "LTR"), and other control characters either
// vanish or draw as boxes. The views show each such character as a visible
// escape instead, so the user reads what was sent. Only what is drawn
// changes: the stores, the exports and the copies keep the text as received.
//
// Tab, line feed and carriage return stay: they lay out multi-line values
// such as an agent's description, and cannot reorder anything.

/** C0 controls other than tab, line feed and carriage return; the embedding, override and isolate controls. */
const HIDDEN_CONTROLS = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\u202A-\u202E\u2066-\u2069]/gu;

/** The escape shown for one hidden control: "\u202E", "\u0000". */
function escapeOf(char: string): string {
	return `\\u${(char.codePointAt(0) ?? 0).toString(16).toUpperCase().padStart(4, '0')}`;
}

/** `text` with every direction control and hidden control character shown as an escape. */
export function visibleText(text: string): string {
	return text.replace(HIDDEN_CONTROLS, escapeOf);
}

/** As `visibleText`, with `empty` in place of a missing or empty text. */
export function visibleOr(text: string | null | undefined, empty: string): string {
	return text === null || text === undefined || text === '' ? empty : visibleText(text);
}
