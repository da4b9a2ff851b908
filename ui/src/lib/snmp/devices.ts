// How the SNMP devices read in the view.

/** A device's last sighting as a local date and time; the back end counts whole seconds. */
export function lastSeenText(lastSeenSecs: number, locale: string): string {
	return new Date(lastSeenSecs * 1000).toLocaleString(locale);
}
