// A stored session ("session.json") of many scanned hosts, every one online
// with the same number of open ports.

/** The session of `count` hosts with `portsPerHost` open ports each. */
export function sessionWithHosts(count, portsPerHost) {
  const lastHosts = [];
  for (let i = 0; i < count; i += 1) {
    lastHosts.push({
      ip: `10.${(i >> 8) & 255}.${i & 255}.1`,
      mac: '52:54:00:12:34:56',
      hostname: `host-${i}.lan`,
      vendor: 'QEMU',
      status: 'online',
      lastSeen: 1_790_000_000 + i,
      openPorts: Array.from({ length: portsPerHost }, (_, p) => ({
        port: 1000 + p,
        state: 'open',
        protocol: 'tcp',
        latencyMs: 3,
      })),
    });
  }
  return { lastHosts, recentRanges: ['10.0.0.0/22'] };
}
