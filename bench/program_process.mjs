// The running program of a benchmark's session, found by the CONFIG_DIR its isolated home gave it.
import fs from 'node:fs';

export function programPid(dirs) {
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const environment = fs.readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      const command = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8');
      if (command.includes('--automation') && environment.includes(`CONFIG_DIR=${dirs.app}`)) return Number(entry);
    } catch {
      // Gone, or not ours to read.
    }
  }
  return null;
}
