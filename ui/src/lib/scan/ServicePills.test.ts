import { describe, expect, it } from 'vitest';
import { render } from 'svelte/server';
import ServicePills from './ServicePills.svelte';
import { port } from './testing';

function pills(props: Parameters<typeof render<typeof ServicePills>>[1]['props']) {
	return render(ServicePills, { props }).body;
}

describe('ServicePills', () => {
	it('shows a dash for no ports', () => {
		expect(pills({ ports: [] })).toContain('—');
	});

	it('draws the first max ports and counts the rest', () => {
		const body = pills({ ports: [port(22, 'ssh'), port(80, 'http'), port(443, 'https'), port(3306, 'mysql'), port(9000, null)], max: 3 });
		expect(body.match(/class="pill pill-/g)).toHaveLength(3);
		expect(body).toContain('+2');
		expect(body).not.toContain('mysql');
	});

	it('draws a port reported twice, both times', () => {
		const body = pills({ ports: [port(80, 'http'), port(80, 'http')] });
		expect(body.match(/class="pill pill-http[ "]/g)).toHaveLength(2);
	});

	it('shows a service name from the network as text', () => {
		const body = pills({ ports: [port(80, '<img src=x onerror=alert(1)>')] });
		expect(body).not.toContain('<img');
		expect(body).toContain('&lt;img src=x onerror=alert(1)>');
	});
});
