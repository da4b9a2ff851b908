import { describe, expect, it } from 'vitest';
import { serviceClass, serviceLabel } from './services';

describe('serviceClass', () => {
	it.each<[string | null | undefined, string]>([
		[null, 'pill pill-default'],
		[undefined, 'pill pill-default'],
		['', 'pill pill-default'],
		['http', 'pill pill-http'],
		['HTTPS', 'pill pill-http'],
		[' http-alt ', 'pill pill-http'], // contains, so blanks do not matter
		['ssh', 'pill pill-ssh'],
		['sshd', 'pill pill-default'], // exactly SSH only
		['rdp', 'pill pill-rdp'],
		['vnc', 'pill pill-rdp'],
		['mysql', 'pill pill-db'],
		['PostgreSQL', 'pill pill-db'],
		['redis', 'pill pill-db'],
		['mongodb', 'pill pill-db'],
		['smb', 'pill pill-default']
	])('%j -> %s', (protocol, classes) => {
		expect(serviceClass(protocol)).toBe(classes);
	});
});

describe('serviceLabel', () => {
	it.each<[number, string | null, string]>([
		[8080, ' http-alt ', 'http-alt'],
		[22, 'ssh', 'ssh'],
		[9999, null, '9999'],
		[9999, '   ', '9999'] // blank name: the number
	])('%d %j -> %s', (number, protocol, label) => {
		expect(serviceLabel({ port: number, protocol })).toBe(label);
	});
});
