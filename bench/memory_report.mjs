// Memory of every process of the real program (the window's process, WebKit's web and network
// processes, any git they run), resident and proportional set sizes and the pages each has
// written alone (private dirty: its heaps and relocated library data, a figure that other programs
// mapping the same libraries leave unchanged), at the home page before any repository is open
// and again after a large history is opened from it; then, in the same run,
// the same figures for each desktop program named in BASELINES (space-separated commands), at
// its start outside any repository, where installed. Under Xvfb after a build:
//   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/memory_report.mjs [repo]
// Without an argument the history is the 1 000 000-commit synthetic repository (bench/README.md),
// cloned with --shared and checked out. TARNBECK_EXECUTABLE runs another build.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { isolatedHome, sleep, startApp } from '../tests/e2e/harness.mjs';
import { benchRepository } from './synthetic_repo.mjs';
import { programPid } from './program_process.mjs';

const GRID = '[role=grid][aria-label="Historique des commits"]';
const dirs = isolatedHome();

function parents() {
  const table = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      table.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // Gone meanwhile.
    }
  }
  return table;
}

// The process and all its descendants, each with its name, resident, proportional and private
// dirty sizes (kB).
function tree(root) {
  const table = parents();
  const members = [root];
  for (let i = 0; i < members.length; i++) {
    for (const [pid, parent] of table) if (parent === members[i]) members.push(pid);
  }
  return members.flatMap((pid) => {
    try {
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(rollup)?.[1] ?? 0);
      const name = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      return [{ pid, name, rss: field('Rss'), pss: field('Pss'), own: field('Private_Dirty') }];
    } catch {
      return [];
    }
  });
}

const mb = (kb) => `${(kb / 1024).toFixed(0)} MB`;
function show(label, processes) {
  const rss = processes.reduce((sum, p) => sum + p.rss, 0);
  const pss = processes.reduce((sum, p) => sum + p.pss, 0);
  const own = processes.reduce((sum, p) => sum + p.own, 0);
  console.log(`${label}: ${processes.length} processes, resident ${mb(rss)}, proportional ${mb(pss)}, private dirty ${mb(own)}`);
  for (const p of processes) {
    console.log(`    ${p.name} (${p.pid}): resident ${mb(p.rss)}, proportional ${mb(p.pss)}, private dirty ${mb(p.own)}`);
  }
  return { rss, pss };
}


// The program's figures at the home page and with the history open.
async function ours(repo) {
  const app = await startApp({ dirs });
  try {
    await app.waitFor('return document.visibilityState === "visible"', 20000);
    const added = await app.invoke('add_existing_repository', { path: repo });
    if (!added.value) throw new Error(JSON.stringify(added.error));
    await app.invoke('set_open_tabs', { tabs: [] });
    await app.execute('window.location.reload();');
    const row = `[role=listitem] .open:has(.path[title="${added.value.path}"])`;
    await app.waitFor(`return document.querySelector('${row}') !== null`, 20000);
    await sleep(4000);
    const pid = programPid(dirs);
    if (pid === null) throw new Error('the program was not found');
    const home = show('ours at the home page', tree(pid));
    await app.click(row);
    await app.waitFor(`return document.querySelector('${GRID} [role=row]') !== null`, 120000);
    await sleep(4000);
    const open = show('ours with the history open', tree(pid));
    return { home, open };
  } finally {
    await app.close();
  }
}

// Another program at its start, in a folder that is no repository, after `settle` ms.
async function theirs(command, settle = 5000) {
  const folder = fs.mkdtempSync(path.join(dirs.root, `${command}-`));
  const child = spawn(command, [], {
    cwd: folder,
    stdio: 'ignore',
    env: { ...process.env, HOME: dirs.home, XDG_CONFIG_HOME: dirs.config, XDG_DATA_HOME: dirs.data, XDG_CACHE_HOME: dirs.cache },
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.once('error', () => {});
  await sleep(settle);
  const figures = child.exitCode === null ? show(`${command} at its start`, tree(child.pid)) : null;
  child.kill('SIGTERM');
  await Promise.race([exited, sleep(3000)]);
  if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  return figures;
}

const installed = (command) =>
  (process.env.PATH ?? '').split(':').some((folder) => fs.existsSync(path.join(folder, command)));

const repo = benchRepository(dirs, process.argv[2], { name: 'synthetic', checkout: true });
console.log(`load ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
const mine = await ours(repo);
for (const command of (process.env.BASELINES ?? '').split(/\s+/).filter(Boolean)) {
  if (!installed(command)) {
    console.log(`${command} is not installed`);
    continue;
  }
  const other = await theirs(command);
  if (other) {
    console.log(`  ours at the home page over ${command}'s: resident ${(mine.home.rss / other.rss).toFixed(2)}, ` +
      `proportional ${(mine.home.pss / other.pss).toFixed(2)}`);
  }
}
