import { describe, expect, it } from 'vitest';
import { defaultConfig, normalizeConfig, type AppConfig } from './config';

describe('normalizeConfig', () => {
	// Each row: a change to a saved configuration, and what the views must see.
	const cases: Array<{ name: string; given: Record<string, unknown>; expected: Partial<AppConfig> }> = [
		{ name: 'too high is clamped', given: { scanConcurrency: 500 }, expected: { scanConcurrency: 128 } },
		{ name: 'zero is raised to the lowest', given: { scanConcurrency: 0 }, expected: { scanConcurrency: 1 } },
		{ name: 'a numeric text becomes its number', given: { scanConcurrency: '12' }, expected: { scanConcurrency: 12 } },
		// null converts to 0, which is then clamped, not replaced by the default.
		{ name: 'null counts as 0', given: { scanConcurrency: null }, expected: { scanConcurrency: 1 } },
		{ name: 'a missing key takes the default', given: { scanConcurrency: undefined }, expected: { scanConcurrency: 64 } },
		{ name: 'a word takes the default', given: { pingIntervalSecs: 'fast' }, expected: { pingIntervalSecs: 1 } },
		{ name: 'true counts as 1', given: { pingChartDurationMins: true }, expected: { pingChartDurationMins: 1 } },
		{ name: 'infinity is not finite', given: { pingTcpPort: Infinity }, expected: { pingTcpPort: 443 } },
		{ name: 'a whole-number key rounds half up', given: { pingTcpPort: 443.6 }, expected: { pingTcpPort: 444 } },
		{ name: 'exactly half rounds up', given: { pingAlertSpikeWindow: 2.5 }, expected: { pingAlertSpikeWindow: 3 } },
		{ name: 'clamped before rounding', given: { pingChartDurationMins: 180.4 }, expected: { pingChartDurationMins: 180 } },
		{ name: 'the loss percent keeps its decimals', given: { pingAlertLossPercent: 12.34 }, expected: { pingAlertLossPercent: 12.34 } },
		{ name: 'the loss percent is clamped at 0', given: { pingAlertLossPercent: -1 }, expected: { pingAlertLossPercent: 0 } },
		{ name: 'the loss percent is clamped at 100', given: { pingAlertLossPercent: 250 }, expected: { pingAlertLossPercent: 100 } },
		{ name: 'the interval has an upper bound of an hour', given: { pingIntervalSecs: 7200 }, expected: { pingIntervalSecs: 3600 } },
		{ name: 'a port above 65535 is clamped', given: { pingTcpPort: 70000 }, expected: { pingTcpPort: 65535 } },
		{ name: 'ping mode tcp stays', given: { pingMode: 'tcp' }, expected: { pingMode: 'tcp' } },
		{ name: 'ping mode in capitals is not tcp', given: { pingMode: 'TCP' }, expected: { pingMode: 'icmp' } },
		{ name: 'close behaviour tray stays', given: { closeBehavior: 'tray' }, expected: { closeBehavior: 'tray' } },
		{ name: 'close behaviour quit stays', given: { closeBehavior: 'quit' }, expected: { closeBehavior: 'quit' } },
		{ name: 'an unknown close behaviour asks', given: { closeBehavior: 'minimize' }, expected: { closeBehavior: 'ask' } },
		{
			name: 'keys that are not normalised pass unchanged',
			given: { defaultCidr: 'not a range', locale: 'fr-FR', autoUpdate: 'yes' },
			expected: { defaultCidr: 'not a range', locale: 'fr-FR', autoUpdate: 'yes' as unknown as boolean }
		}
	];

	it.each(cases)('$name', ({ given, expected }) => {
		const saved = { ...defaultConfig(), ...given };
		const normalized = normalizeConfig(saved);
		expect(normalized).toEqual({ ...defaultConfig(), ...given, ...expected });
	});

	it('answers a copy and leaves its argument alone', () => {
		const saved = { ...defaultConfig(), scanConcurrency: 500 };
		const normalized = normalizeConfig(saved);
		expect(normalized).not.toBe(saved);
		expect(saved.scanConcurrency).toBe(500);
	});

	it('fills every numeric key of an empty record with its default and adds nothing else', () => {
		expect(normalizeConfig({})).toEqual({
			scanConcurrency: 64,
			pingIntervalSecs: 1,
			pingTcpPort: 443,
			pingChartDurationMins: 10,
			pingAlertSpikeWindow: 3,
			pingAlertLossPercent: 5,
			pingMode: 'icmp',
			closeBehavior: 'ask'
		});
	});

	it('leaves the defaults as they are', () => {
		expect(normalizeConfig(defaultConfig())).toEqual(defaultConfig());
	});
});
