// The lines the window words itself follow a switch of language made after
// they were shown; the back end's texts stay as they came.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { messageText, type Locale } from '$lib/i18n';
import { installFakeShell, type FakeShell } from '$lib/testing/fakeShell';

let shell: FakeShell;

type Appearance = typeof import('./appearance');

/** Fresh stores in `locale`; `shown` reads a message as its view shows it now. */
async function fresh(locale: Locale) {
	vi.resetModules();
	shell = installFakeShell();
	const appearance: Appearance = await import('./appearance');
	appearance.setLocale('user', locale);
	const { t } = appearance;
	return { appearance, said: (message: Parameters<typeof messageText>[0]) => messageText(message, get(t)) };
}

type Fresh = Awaited<ReturnType<typeof fresh>>;

/** Makes the line in the current language; answers how to read it as the view shows it. */
type Make = (stores: Fresh) => Promise<() => string>;

const makers: Record<string, Make> = {
	'traceroute: an emptied Max hops': async ({ said }) => {
		const store = await import('./traceroute');
		store.tracerouteSession.patch({ target: '10.20.0.1', maxHops: null });
		await store.startTraceroute();
		return () => said(store.tracerouteSession.get().error);
	},
	'ping: an interval of 0': async ({ said }) => {
		const store = await import('./ping');
		store.pingSession.patch({ targets: ['10.0.0.1'], mode: 'icmp', interval: 0 });
		await store.startPing();
		return () => said(store.pingSession.get().error);
	},
	'ping: a TCP port of 70000': async ({ said }) => {
		const store = await import('./ping');
		store.pingSession.patch({ targets: ['10.0.0.1'], mode: 'tcp', tcpPort: 70000, interval: 1 });
		await store.startPing();
		return () => said(store.pingSession.get().error);
	},
	'traffic: an emptied interval': async ({ said }) => {
		const store = await import('./traffic');
		store.trafficSession.patch({ interval: null });
		await store.startTraffic();
		return () => said(store.trafficSession.get().error);
	},
	'snmp: a poll every 1 s': async ({ said }) => {
		const store = await import('./snmp');
		store.snmpSession.patch({ host: '10.30.0.5', intervalSecs: 1 });
		await store.startSnmpPoll();
		return () => said(store.snmpSession.get().error);
	},
	'http: an emptied timeout': async ({ said }) => {
		const view = (await import('./http')).createHttpProbeView();
		view.patch({ url: 'http://10.77.0.10/', timeoutMs: null });
		await view.probe();
		return () => said(get(view.state).error);
	},
	'bandwidth: no URL': async ({ said }) => {
		const view = (await import('./bandwidth')).createBandwidthView();
		await view.start();
		return () => said(get(view.state).error);
	},
	'bandwidth: a timeout of 2 s': async ({ said }) => {
		const view = (await import('./bandwidth')).createBandwidthView();
		view.patch({ url: 'http://10.77.0.10/blob', timeoutSecs: 2 });
		await view.start();
		return () => said(get(view.state).error);
	},
	'wol: no MAC': async ({ said }) => {
		const view = (await import('./wol')).createWakeOnLanView();
		await view.send();
		return () => said(get(view.state).error);
	},
	'wol: a packet sent': async ({ said }) => {
		shell.answer('wake_on_lan', null);
		const view = (await import('./wol')).createWakeOnLanView();
		view.patch({ mac: '00:1e:65:00:00:10' });
		await view.send();
		return () => said(get(view.state).success);
	},
	'settings: an emptied scan concurrency': async ({ said }) => {
		const settings = await import('./settings');
		const { defaultConfig } = await import('$lib/config');
		const refusal = settings.checkSettingsDraft({ ...settings.draftFrom(defaultConfig()), scanConcurrency: null });
		return () => (refusal === null ? '' : said(refusal.error));
	},
	'scan: no range': async () => {
		const store = await import('./scan');
		store.patchProbeSession({ range: '  ' });
		await store.startScan();
		return () => get(store.probeSession).errorMsg;
	}
};

const lines: Array<{ case: keyof typeof makers; 'en-US': string; 'zh-CN': string }> = [
	{ case: 'traceroute: an emptied Max hops', 'en-US': 'Max hops: enter a whole number from 1 to 64', 'zh-CN': '最大跳数：请填写 1 到 64 之间的整数' },
	{ case: 'ping: an interval of 0', 'en-US': 'Interval (s): enter a whole number of at least 1', 'zh-CN': '间隔（秒）：请填写不小于 1 的整数' },
	{ case: 'ping: a TCP port of 70000', 'en-US': 'TCP port: enter a whole number from 1 to 65535', 'zh-CN': 'TCP 端口：请填写 1 到 65535 之间的整数' },
	{ case: 'traffic: an emptied interval', 'en-US': 'Interval (s): enter a whole number of at least 1', 'zh-CN': '间隔（秒）：请填写不小于 1 的整数' },
	{ case: 'snmp: a poll every 1 s', 'en-US': 'Interval (s): enter a whole number of at least 5', 'zh-CN': '间隔（秒）：请填写不小于 5 的整数' },
	{ case: 'http: an emptied timeout', 'en-US': 'Timeout (ms): enter a whole number of at least 500', 'zh-CN': '超时（毫秒）：请填写不小于 500 的整数' },
	{ case: 'bandwidth: no URL', 'en-US': 'Enter a URL', 'zh-CN': '请填写 URL' },
	{ case: 'bandwidth: a timeout of 2 s', 'en-US': 'Timeout (s): enter a whole number from 3 to 120', 'zh-CN': '超时（秒）：请填写 3 到 120 之间的整数' },
	{ case: 'wol: no MAC', 'en-US': 'Enter a MAC address', 'zh-CN': '请填写 MAC 地址' },
	{ case: 'wol: a packet sent', 'en-US': 'Magic packet sent', 'zh-CN': '魔术包已发送' },
	{ case: 'settings: an emptied scan concurrency', 'en-US': 'Scan concurrency: enter a whole number from 1 to 128', 'zh-CN': '扫描并发数：请填写 1 到 128 之间的整数' },
	{ case: 'scan: no range', 'en-US': 'Enter an IP range', 'zh-CN': '请填写 IP 范围' }
];

const switches: Array<{ from: Locale; to: Locale }> = [
	{ from: 'en-US', to: 'zh-CN' },
	{ from: 'zh-CN', to: 'en-US' }
];

beforeEach(() => {
	vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
	vi.unstubAllGlobals();
	vi.restoreAllMocks();
});

describe('a line the window words itself', () => {
	it.each(lines.flatMap((line) => switches.map((change) => ({ ...line, ...change }))))(
		'$case, made in $from, is said in $to after the switch',
		async (line) => {
			const stores = await fresh(line.from);
			const shown = await makers[line.case]!(stores);
			expect(shown()).toBe(line[line.from]);
			stores.appearance.setLocale('user', line.to);
			expect(shown()).toBe(line[line.to]);
		}
	);
});

describe("the back end's text", () => {
	const BACK_END = 'resolve failed: no such host (os error -2)';

	it.each<{ name: string; command: string; make: Make }>([
		{
			name: 'a failed trace',
			command: 'traceroute_start',
			make: async ({ said }) => {
				const store = await import('./traceroute');
				store.tracerouteSession.patch({ target: '10.20.0.1', maxHops: 30 });
				await store.startTraceroute();
				return () => said(store.tracerouteSession.get().error);
			}
		},
		{
			name: 'a failed wake-up',
			command: 'wake_on_lan',
			make: async ({ said }) => {
				const view = (await import('./wol')).createWakeOnLanView();
				view.patch({ mac: '00:1e:65:00:00:10' });
				await view.send();
				return () => said(get(view.state).error);
			}
		},
		{
			name: 'a failed probe',
			command: 'http_probe',
			make: async ({ said }) => {
				const view = (await import('./http')).createHttpProbeView();
				view.patch({ url: 'http://10.77.0.10/' });
				await view.probe();
				return () => said(get(view.state).error);
			}
		}
	])('of $name stays as it came across a switch', async ({ command, make }) => {
		const stores = await fresh('en-US');
		shell.fail(command, BACK_END);
		const shown = await make(stores);
		expect(shown()).toBe(BACK_END);
		stores.appearance.setLocale('user', 'zh-CN');
		expect(shown()).toBe(BACK_END);
	});
});
