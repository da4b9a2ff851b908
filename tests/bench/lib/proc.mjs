// Processes of the program under measurement, read from /proc.
import { readFileSync, readdirSync, readlinkSync, realpathSync } from 'node:fs';

const clockTicksPerSecond = 100; // USER_HZ of /proc/PID/stat

function statFields(pid) {
  const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return text.slice(text.lastIndexOf(')') + 2).split(' ');
}

export function programPid() {
  const binary = realpathSync(process.env.QUORVEL_BIN);
  const ownNet = readlinkSync('/proc/self/ns/net');
  const pids = readdirSync('/proc').filter((name) => /^\d+$/.test(name)).filter((pid) => {
    try {
      return readlinkSync(`/proc/${pid}/exe`) === binary && readlinkSync(`/proc/${pid}/ns/net`) === ownNet;
    } catch {
      return false;
    }
  });
  if (pids.length !== 1) throw new Error(`expected one program process, found ${pids.length}`);
  return Number(pids[0]);
}

/** The program and every process below it. */
export function tree(root) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      parents.set(Number(name), Number(statFields(name)[1]));
    } catch {
      // ended meanwhile
    }
  }
  const members = new Set([root]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const [pid, parent] of parents) {
      if (members.has(parent) && !members.has(pid)) {
        members.add(pid);
        grew = true;
      }
    }
  }
  return [...members];
}

/** CPU seconds of each process of the tree. */
export function cpuByPid(pids) {
  const cpu = new Map();
  for (const pid of pids) {
    try {
      const fields = statFields(pid);
      cpu.set(pid, (Number(fields[11]) + Number(fields[12])) / clockTicksPerSecond);
    } catch {
      // ended meanwhile
    }
  }
  return cpu;
}
