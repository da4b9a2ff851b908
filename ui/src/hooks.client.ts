import type { HandleClientError } from '@sveltejs/kit';

// The router's unexpected errors go to the developer console only; the error
// page shows the status and the message.
export const handleError: HandleClientError = ({ error, status, message }) => {
	console.error(`route error ${status}:`, error);
	return { message };
};
