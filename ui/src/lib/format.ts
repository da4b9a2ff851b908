// Number formatters shared by the views that show rates and sizes.
// Binary multiples throughout, labelled KB/MB/GB as the window has always
// shown them.

const KIB = 1024;
const MIB = 1024 * 1024;
const GIB = 1024 * 1024 * 1024;

/** A transfer rate in bytes per second: "512 B/s", "1.5 KB/s", "2.25 MB/s". */
export function formatRate(bytesPerSec: number): string {
	if (bytesPerSec < KIB) return `${bytesPerSec} B/s`;
	if (bytesPerSec < MIB) return `${(bytesPerSec / KIB).toFixed(1)} KB/s`;
	return `${(bytesPerSec / MIB).toFixed(2)} MB/s`;
}

/** A size in bytes: "0.5 KB", "1.0 MB", "1.50 GB". */
export function formatBytes(bytes: number): string {
	if (bytes < MIB) return `${(bytes / KIB).toFixed(1)} KB`;
	if (bytes < GIB) return `${(bytes / MIB).toFixed(1)} MB`;
	return `${(bytes / GIB).toFixed(2)} GB`;
}
