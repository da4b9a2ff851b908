// How the SNMP devices, entries and errors read in the view. Values and names
// are the agent's text, shown with their hidden controls made visible.

import { visibleOr, visibleText } from '$lib/display';

/** A device's last sighting as a local date and time; the back end counts whole seconds. */
export function lastSeenText(lastSeenSecs: number, locale: string): string {
	return new Date(lastSeenSecs * 1000).toLocaleString(locale);
}

/** A received value as listed. */
export const snmpValueText = (value: string): string => visibleText(value);

/** A device's sysName, or "—" when its agent gave none. */
export const sysNameText = (sysName: string | null | undefined): string => visibleOr(sysName, '—');

/**
 * The exchange's error for a datagram that never came. The same code stands
 * for a wrong community (v2c agents stay silent then), no agent at the
 * address and an agent that is down, so the view says so beside it.
 */
export const RECEIVE_ERROR = 'ReceiveError';

/** The error line: a silent agent's code with what it can mean, any other text as it came. */
export function snmpErrorText(message: string, receiveErrorHint: string): string {
	return message.trim() === RECEIVE_ERROR ? `${receiveErrorHint} (${RECEIVE_ERROR})` : visibleText(message);
}
