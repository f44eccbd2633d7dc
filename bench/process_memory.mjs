// The memory of every process of the program at the home page, before any repository is open:
// resident (Rss) and proportional (Pss) set sizes of the program and of the processes it started
// (WebKit's web and network processes and their helpers), from /proc/<pid>/smaps_rollup. Under
// Xvfb after a build:
//   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/process_memory.mjs
// Each round starts a fresh program and measures it once its home page has been shown and the
// start's work has settled. TARNBECK_EXECUTABLE measures another build.
import fs from 'node:fs';

import { executable, isolatedHome, startApp } from '../tests/e2e/harness.mjs';

const rounds = Number(process.env.ROUNDS ?? 3);
const settleMs = Number(process.env.SETTLE_MS ?? 3000);

function readProc(pid, file) {
  try {
    return fs.readFileSync(`/proc/${pid}/${file}`, 'utf8');
  } catch {
    return '';
  }
}

function processes() {
  return fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name)).map((pid) => {
    const stat = readProc(pid, 'stat');
    const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    return { pid: Number(pid), parent, name: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')) };
  });
}

// The program started for this session (it alone has this configuration folder), then every
// process below it.
function programTree(configDir) {
  const all = processes();
  const root = all.find((p) => readProc(p.pid, 'cmdline').split('\0')[0] === executable &&
    readProc(p.pid, 'environ').split('\0').includes(`CONFIG_DIR=${configDir}`));
  if (!root) throw new Error('the program is not running');
  const tree = [root];
  for (let i = 0; i < tree.length; ++i) {
    for (const p of all) if (p.parent === tree[i].pid) tree.push(p);
  }
  return tree;
}

function memoryKiB(pid) {
  const rollup = readProc(pid, 'smaps_rollup');
  const field = (name) => Number(rollup.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm'))?.[1] ?? 0);
  return { rss: field('Rss'), pss: field('Pss') };
}

const mib = (kib) => (kib / 1024).toFixed(1);
const totals = [];
for (let round = 0; round < rounds; ++round) {
  const dirs = isolatedHome();
  const app = await startApp({ dirs });
  try {
    await app.waitFor('return document.visibilityState === "visible" && !!document.querySelector("main")', 30000);
    await new Promise((resolve) => setTimeout(resolve, settleMs));
    let rss = 0, pss = 0;
    const lines = [];
    for (const p of programTree(dirs.app)) {
      const memory = memoryKiB(p.pid);
      rss += memory.rss;
      pss += memory.pss;
      lines.push(`  ${p.name.padEnd(18)} Rss ${mib(memory.rss).padStart(7)} MiB  Pss ${mib(memory.pss).padStart(7)} MiB`);
    }
    console.log(`round ${round + 1} (load ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ')[0]}):`);
    console.log(lines.join('\n'));
    console.log(`  total              Rss ${mib(rss).padStart(7)} MiB  Pss ${mib(pss).padStart(7)} MiB`);
    totals.push({ rss, pss });
  } finally {
    await app.close();
  }
}
const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];
console.log(`median total: Rss ${mib(median(totals.map((t) => t.rss)))} MiB, Pss ${mib(median(totals.map((t) => t.pss)))} MiB`);
