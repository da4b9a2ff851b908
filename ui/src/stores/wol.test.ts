import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { dictionaries } from '$lib/i18n';
import { wakeOnLanLink } from '$lib/scan/links';
import { host } from '$lib/scan/testing';
import { installFakeShell, type FakeShell } from '$lib/testing/fakeShell';
import { worded } from '$lib/testing/messages';
import { createWakeOnLanView, type WakeOnLanView } from './wol';
import { queryOf } from '$lib/oneshot/testing';

const texts = dictionaries['en-US'];
let shell: FakeShell;
let view: WakeOnLanView;

beforeEach(() => {
	shell = installFakeShell();
	view = createWakeOnLanView();
});

afterEach(() => vi.unstubAllGlobals());

const state = () => worded(get(view.state), texts);
const sent = () => shell.callsOf('wake_on_lan').map((call) => call.args);

describe('the Wake-on-LAN view', () => {
	it('takes the MAC of the scan view\'s link', () => {
		view.prefill(queryOf(wakeOnLanLink('00:1e:65:00:00:10')));
		expect(state().mac).toBe('00:1e:65:00:00:10');
	});

	it('sends the MAC trimmed and leaves a blank broadcast out', async () => {
		view.patch({ mac: ' 00:1e:65:00:00:10 ', broadcast: '  ' });
		await view.send();
		view.patch({ broadcast: ' 10.77.0.255:7 ' });
		await view.send();
		expect(sent()).toEqual([
			{ args: { mac: '00:1e:65:00:00:10' } },
			{ args: { mac: '00:1e:65:00:00:10', broadcast: '10.77.0.255:7' } }
		]);
		expect(state()).toMatchObject({ success: 'Magic packet sent', error: '', sending: false });
	});

	it('asks for a MAC before sending anything', async () => {
		view.patch({ mac: '   ' });
		await view.send();
		expect(sent()).toEqual([]);
		expect(state()).toMatchObject({ error: 'Enter a MAC address', success: '' });
	});

	it('shows the refusal unchanged instead of the success', async () => {
		view.patch({ mac: 'zz' });
		shell.answer('wake_on_lan', null);
		await view.send();
		shell.fail('wake_on_lan', 'invalid MAC (need 6 octets)');
		await view.send();
		expect(state()).toMatchObject({ error: 'invalid MAC (need 6 octets)', success: '', sending: false });
	});

	it('lists the scanned hosts that have a MAC', async () => {
		shell.answer('get_scan_hosts', [
			host('10.77.0.1', { mac: '00:19:e7:00:00:01' }),
			host('10.77.0.2'),
			host('10.77.0.10', { mac: '00:1e:65:00:00:10', hostname: 'web.lan.test' })
		]);
		await view.loadScanHosts();
		expect(state().hosts.map((h) => [h.ip, h.mac])).toEqual([
			['10.77.0.1', '00:19:e7:00:00:01'],
			['10.77.0.10', '00:1e:65:00:00:10']
		]);
	});

	it('ignores a failed host list', async () => {
		shell.fail('get_scan_hosts', 'AppState missing');
		await view.loadScanHosts();
		expect(state()).toMatchObject({ hosts: [], error: '' });
	});
});
