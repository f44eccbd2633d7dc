// Start-up of the real program, a fresh process per round, as a user meets it: from the process's
// start to the home page painted, whether the splash window appeared on the way, and then the
// restored tab of a large repository clicked at once: the time to its first painted rows, from
// the click and from the process's start. In the same run, with BASELINE_TERMINAL naming a
// terminal history viewer, that command in a tmux pane of the same repository: the time until
// its first commits are on screen. Under Xvfb:
//   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/startup_time.mjs [repo]
// Without an argument the repository is synthetic-85000 of the benchmark cache (the size of a
// large public history: `make_synthetic_repo.py "$CACHE/synthetic-85000" 85000`), cloned with
// --shared and checked out. ROUNDS (default 5); TARNBECK_EXECUTABLE runs another build.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { isolatedHome, sleep, startApp } from '../tests/e2e/harness.mjs';
import { benchCache, benchRepository } from './synthetic_repo.mjs';
import { programPid } from './program_process.mjs';

const rounds = Number(process.env.ROUNDS ?? 5);
const GRID = '[role=grid][aria-label="Historique des commits"]';
const dirs = isolatedHome();
const repo = benchRepository(dirs, process.argv[2] ?? path.join(benchCache(), 'synthetic-85000'),
  { name: 'history', checkout: true });

const loadavg = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

// A process's start as epoch milliseconds (clock ticks since boot, 10 ms steps).
function processStart(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const ticks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
  const boot = Number(/btime (\d+)/.exec(fs.readFileSync('/proc/stat', 'utf8'))[1]);
  return boot * 1000 + (ticks * 1000) / 100;
}


// Watches the X screen for the splash window (560 × 340) until stopped.
function watchSplash() {
  let seen = false;
  let stopped = false;
  const loop = async () => {
    while (!stopped) {
      const tree = spawnSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' }).stdout ?? '';
      if (/"Tarnbeck".*560x340/.test(tree)) {
        const id = /(0x[0-9a-f]+) "Tarnbeck".*560x340/.exec(tree)?.[1];
        const info = id ? spawnSync('xwininfo', ['-id', id], { encoding: 'utf8' }).stdout ?? '' : '';
        if (/Map State: IsViewable/.test(info)) seen = true;
      }
      await sleep(40);
    }
  };
  const running = loop();
  return async () => {
    stopped = true;
    await running;
    return seen;
  };
}

// Writes the workspace with the repository listed and its tab restored, as a previous session
// left it.
async function prepare() {
  const app = await startApp({ dirs });
  try {
    await app.waitFor('return document.visibilityState === "visible"', 20000);
    const added = await app.invoke('add_existing_repository', { path: repo });
    if (!added.value) throw new Error(JSON.stringify(added.error));
    await app.invoke('set_open_tabs', { tabs: [added.value.path] });
    return added.value.path;
  } finally {
    await app.close();
  }
}

const TRACKER = `
  const t = (window.__start = { rows: null, painted: null, pressed: null });
  document.addEventListener('pointerdown', (e) => { t.pressed ??= e.timeStamp; }, true);
  const frame = (now) => {
    if (t.rows === null) {
      const row = document.querySelector('${GRID} [role=row]');
      if (row !== null) {
        t.rows = now;
        setTimeout(() => (t.painted = performance.now()));
      }
    }
    if (t.painted === null) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);`;

async function oursOnce(tabPath) {
  const stopSplash = watchSplash();
  const app = await startApp({ dirs });
  try {
    // The window is shown once the home page is drawn; its first contentful paint is then. The
    // wait is in the page, a frame at a time, so that the click follows the paint as closely as
    // WebDriver allows (polling from here would add up to 100 ms of our own).
    const tab = `.tab-bar [data-tab="${tabPath}"] .open`;
    await app.executeAsync(`
      const check = () => {
        if (performance.getEntriesByName('first-contentful-paint').length > 0 &&
            document.querySelector('${tab}') !== null) {
          ${TRACKER}
          done(true);
        } else {
          requestAnimationFrame(check);
        }
      };
      check();`);
    const clicked = await app.execute('return performance.now()');
    await app.click(tab);
    await app.waitFor('return window.__start.painted !== null', 60000);
    const page = await app.execute(`return {
      origin: performance.timeOrigin,
      home: performance.getEntriesByName('first-contentful-paint')[0].startTime,
      rows: window.__start.painted, pressed: window.__start.pressed };`);
    const pid = programPid(dirs);
    const start = pid === null ? NaN : processStart(pid);
    return {
      home: page.origin + page.home - start,
      rowsFromClick: page.rows - clicked,
      // From the press reaching the page, and so for a user pressing as the home page paints.
      rowsFromPress: page.rows - page.pressed,
      rowsIfPressedAtHome: page.home + page.rows - page.pressed + page.origin - start,
      rows: page.origin + page.rows - start,
      pageStart: page.origin - start,
      splash: await stopSplash(),
    };
  } finally {
    await app.close();
    await stopSplash();
  }
}

// The baseline in a 200 × 50 tmux pane: the time from its start until ten dated commit lines are
// on screen.
const baseline = process.env.BASELINE_TERMINAL ?? '';
function baselineOnce() {
  const session = `baseline-bench-${process.pid}`;
  const start = performance.now();
  execFileSync('tmux', ['new-session', '-d', '-s', session, '-x', '200', '-y', '50', '-c', repo, baseline]);
  try {
    for (;;) {
      const screen = spawnSync('tmux', ['capture-pane', '-p', '-t', session], { encoding: 'utf8' }).stdout ?? '';
      if ((screen.match(/\d{4}-\d\d-\d\d \d\d:\d\d/g) ?? []).length >= 10) return performance.now() - start;
      if (performance.now() - start > 60000) return NaN;
      spawnSync('sleep', ['0.01']);
    }
  } finally {
    spawnSync('tmux', ['kill-session', '-t', session]);
  }
}

const hasBaseline = baseline !== '' && spawnSync('sh', ['-c', 'command -v tmux']).status === 0;
const tabPath = await prepare();
const ours = [];
const theirsAll = [];
for (let round = 0; round < rounds; ++round) {
  const load = loadavg();
  const run = await oursOnce(tabPath);
  ours.push(run);
  const theirs = hasBaseline ? baselineOnce() : null;
  if (theirs !== null) theirsAll.push(theirs);
  console.log(`round ${round + 1} (load ${load}): home painted ${run.home.toFixed(0)} ms after the process ` +
    `started (page loading from ${run.pageStart.toFixed(0)} ms, ${(run.home - run.pageStart).toFixed(0)} ms in the page), splash ${run.splash ? 'shown' : 'not shown'}; ` +
    `restored tab's first rows ${run.rowsFromClick.toFixed(0)} ms after the click (${run.rowsFromPress.toFixed(0)} after the ` +
    `press reached the page), ${run.rows.toFixed(0)} ms after the start (${run.rowsIfPressedAtHome.toFixed(0)} for a press ` +
    `as the home page paints)` + (theirs === null ? '' : `; the baseline's first commits ${theirs.toFixed(0)} ms after its start`));
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor((values.length - 1) / 2)];
const summary = (name, values) => `${name} median ${median(values).toFixed(0)} ms (${Math.min(...values).toFixed(0)}–${Math.max(...values).toFixed(0)})`;
console.log([
  summary('home painted', ours.map((r) => r.home)),
  summary('in the page', ours.map((r) => r.home - r.pageStart)),
  summary('first rows from the start', ours.map((r) => r.rows)),
  summary('from the click', ours.map((r) => r.rowsFromClick)),
  summary('from the press in the page', ours.map((r) => r.rowsFromPress)),
  summary('from the start for a press as the home page paints', ours.map((r) => r.rowsIfPressedAtHome)),
  `splash shown in ${ours.filter((r) => r.splash).length} of ${ours.length}`,
  ...(theirsAll.length ? [summary('baseline', theirsAll), `ratio of the medians (first rows from the start / baseline) ${(median(ours.map((r) => r.rows)) / median(theirsAll)).toFixed(2)}`] : ['no baseline (BASELINE_TERMINAL unset)']),
].join('; '));
