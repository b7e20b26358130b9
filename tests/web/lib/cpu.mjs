// The CPU time of a browser's processes, from /proc (Linux): the browser's own process and
// every process under it, each named by its kind (renderer, gpu-process, the audio service).
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';

const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));

function process(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const command = readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ');
    const type = command.match(/--type=(\S+)/)?.[1] ?? 'browser';
    const service = command.match(/--utility-sub-type=(\S+)/)?.[1];
    return {
      pid, parent: Number(fields[1]), kind: service ? `${type}:${service}` : type,
      seconds: (Number(fields[11]) + Number(fields[12])) / ticksPerSecond,
    };
  } catch {
    return null; // gone meanwhile
  }
}

// The processes under `root` (its pid included) with the CPU seconds each has used.
export function processTimes(root) {
  const all = readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map(Number).map(process)
    .filter(Boolean);
  const tree = new Set([root]);
  for (let grown = true; grown;) {
    grown = false;
    for (const p of all) {
      if (!tree.has(p.pid) && tree.has(p.parent)) {
        tree.add(p.pid);
        grown = true;
      }
    }
  }
  return all.filter((p) => tree.has(p.pid));
}

// Percent of one core each kind of process used between two readings `seconds` apart.
export function cpuShares(before, after, seconds) {
  const shares = {};
  for (const p of after) {
    const was = before.find((b) => b.pid === p.pid);
    if (!was) continue;
    shares[p.kind] = (shares[p.kind] ?? 0) + ((p.seconds - was.seconds) / seconds) * 100;
  }
  return shares;
}
