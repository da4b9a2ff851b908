import { describe, expect, it } from 'vitest';
import { applyBatch, IDLE_PROGRESS, PendingBatch, type ScanResult } from './batch';
import { host, port } from './testing';

const empty: ScanResult = { hosts: [], selectedIp: null, progress: { ...IDLE_PROGRESS } };

describe('applyBatch', () => {
	it('applies ports that came before their host in the same batch', () => {
		const batch = new PendingBatch();
		batch.addPorts('10.0.0.5', [port(22, 'ssh')]);
		batch.addHost(host('10.0.0.5'));
		const { result, newIps } = applyBatch(empty, batch);
		expect(result.hosts).toEqual([host('10.0.0.5', { openPorts: [port(22, 'ssh')] })]);
		expect(newIps).toEqual(['10.0.0.5']);
	});

	it('drops ports of an address never seen', () => {
		const batch = new PendingBatch();
		batch.addPorts('10.0.0.99', [port(80, 'http')]);
		const { result, newIps } = applyBatch(empty, batch);
		expect(result.hosts).toEqual([]);
		expect(newIps).toEqual([]);
		expect(result.selectedIp).toBeNull();
	});

	it('replaces the ports of a shown host, keeps the rest of it, and adds nothing new', () => {
		const shown: ScanResult = { ...empty, hosts: [host('10.0.0.5', { hostname: 'nas', openPorts: [port(22, 'ssh')] })], selectedIp: '10.0.0.5' };
		const batch = new PendingBatch();
		batch.addPorts('10.0.0.5', [port(80, 'http')]);
		const { result, newIps } = applyBatch(shown, batch);
		expect(result.hosts).toEqual([host('10.0.0.5', { hostname: 'nas', openPorts: [port(80, 'http')] })]);
		expect(newIps).toEqual([]);
	});

	it('merges reports of one address within a batch and with the shown record', () => {
		const shown: ScanResult = { ...empty, hosts: [host('10.0.0.5', { hostname: 'nas', openPorts: [port(22, 'ssh')] })] };
		const batch = new PendingBatch();
		batch.addHost(host('10.0.0.5', { mac: 'aa:bb:cc:dd:ee:ff' }));
		batch.addHost(host('10.0.0.5', { vendor: 'Acme', hostname: null }));
		const { result } = applyBatch(shown, batch);
		expect(result.hosts).toEqual([
			host('10.0.0.5', { hostname: 'nas', mac: 'aa:bb:cc:dd:ee:ff', vendor: 'Acme', openPorts: [port(22, 'ssh')] })
		]);
	});

	it('keeps the list in address order, reports new addresses in batch order, selects the first host', () => {
		const shown: ScanResult = { ...empty, hosts: [host('10.0.0.9')] };
		const batch = new PendingBatch();
		for (const ip of ['10.0.0.10', '10.0.0.2', '10.0.0.9', '::1']) batch.addHost(host(ip));
		const { result, newIps } = applyBatch(shown, batch);
		expect(result.hosts.map((h) => h.ip)).toEqual(['10.0.0.2', '10.0.0.9', '10.0.0.10', '::1']);
		expect(newIps).toEqual(['10.0.0.10', '10.0.0.2', '::1']);
		expect(result.selectedIp).toBe('10.0.0.2');
	});

	it('keeps a selected address and takes the latest progress only when one came', () => {
		const shown: ScanResult = { hosts: [host('10.0.0.9')], selectedIp: '10.0.0.9', progress: { phase: 1, percent: 10, current: 1, total: 10 } };
		const batch = new PendingBatch();
		batch.addHost(host('10.0.0.1'));
		expect(applyBatch(shown, batch).result).toMatchObject({ selectedIp: '10.0.0.9', progress: shown.progress });
		batch.setProgress({ phase: 2, percent: 50, current: 1, total: 2 });
		batch.setProgress({ phase: 2, percent: 100, current: 2, total: 2 });
		expect(applyBatch(shown, batch).result.progress).toEqual({ phase: 2, percent: 100, current: 2, total: 2 });
	});

	it('does not change the result it was given', () => {
		const shown: ScanResult = { ...empty, hosts: [host('10.0.0.9')] };
		const batch = new PendingBatch();
		batch.addHost(host('10.0.0.1'));
		batch.addPorts('10.0.0.9', [port(22)]);
		applyBatch(shown, batch);
		expect(shown.hosts).toEqual([host('10.0.0.9')]);
	});
});
