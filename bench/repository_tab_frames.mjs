// Frame times of the repository page in the real window under WebKit, as a user meets it:
// opening a tab of a large repository from the home page (cold back end), switching between
// two open tabs (warm back end), and reopening a closed tab with the changes selected. Run
// under Xvfb after a build:
//   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/repository_tab_frames.mjs [repo] [second repo]
// Without arguments the two tabs are the 1 000 000-commit synthetic repository and its copy
// with a commit-graph file (see bench/README.md); bare repositories are cloned with --shared
// and checked out, and a few files are changed so that the changes panel has rows.
// ROUNDS (default 3) fresh programs, SWITCHES (default 10) tab clicks in each; TRACE=1 also
// prints the frames over 50 ms, each split into style and layout, paint, and the tasks before
// the next frame with the ones of ours that ran then (the click's task, each answer's and
// event's handling, and every stretch of over 20 ms in which a 4 ms heartbeat did not run: the
// main thread held), and the performance marks and measures of the interface (a build can add
// some, with performance.mark or measure) during each measurement.
// TARNBECK_EXECUTABLE runs another build of the program. BUSY=1 keeps one spinning process per
// core running at normal priority for the whole run, as a machine busy with other work. STYLE
// adds a style sheet to the page (e.g. '.page-enter { animation: none !important }'), to tell by
// elimination what a frame's time goes to.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { isolatedHome, sleep, startApp } from '../tests/e2e/harness.mjs';
import { benchCache, benchRepository } from './synthetic_repo.mjs';

const rounds = Number(process.env.ROUNDS ?? 3);
const switches = Number(process.env.SWITCHES ?? 10);
const trace = process.env.TRACE === '1';
const LONG_FRAME = 50;
const GRID = '[role=grid][aria-label="Historique des commits"]';

const dirs = isolatedHome();
const repos = [
  benchRepository(dirs, process.argv[2], { name: 'synthetic', checkout: true }),
  benchRepository(dirs, process.argv[3] ?? path.join(benchCache(), 'synthetic-1000000-commit-graph'),
    { name: 'synthetic-commit-graph', checkout: true }),
];
// Work in progress: modified, deleted and new files.
for (const repo of repos) {
  const files = fs.readdirSync(path.join(repo, 'src/dir00')).slice(0, 26);
  files.slice(0, 24).forEach((file) => fs.appendFileSync(path.join(repo, 'src/dir00', file), 'une ligne de plus\n'));
  files.slice(24).forEach((file) => fs.rmSync(path.join(repo, 'src/dir00', file)));
  for (let n = 0; n < 6; n++) fs.writeFileSync(path.join(repo, `nouveau-${n}.txt`), `brouillon ${n}\n`);
}

// Stamps every animation frame, starts the armed measurement at the next click, and evaluates
// its conditions at the start of each frame. WebKitGTK reports neither long tasks nor long
// animation frames, so the intervals between animation frames are the frame times.
const RECORDER = `
  const b = (window.__bench = { frames: [], rendered: [], laid: [], tasks: [], watch: null, entries: [] });
  // Tracing splits each frame: a task queued at a frame's start runs once its rendering is over,
  // and a probe resized at every frame start reports when the frame's layout is done; the rest
  // of the interval to the next frame is tasks (ours are timed) and idle time.
  const style = ${JSON.stringify(process.env.STYLE ?? '')};
  if (style) document.head.append(Object.assign(document.createElement('style'), { textContent: style }));
  const probe = ${trace} ? document.createElement('div') : null;
  if (probe) {
    probe.style.cssText = 'position:fixed;left:-20px;top:0;height:1px;width:1px;contain:strict;pointer-events:none';
    document.body.append(probe);
    new ResizeObserver(() => (b.laid[b.frames.length - 1] ??= performance.now())).observe(probe);
    window.__TARNBECK_TRACE__ = true;
    // A task every 4 ms: a gap between two of them is the main thread held by something else
    // (script, style, layout, paint or the engine's own work such as garbage collection); a
    // long frame without one waited elsewhere (the window process, the display).
    let beat = performance.now();
    const heartbeat = () => {
      const now = performance.now();
      if (now - beat > 20) b.tasks.push({ name: 'main thread held', start: beat, end: now });
      beat = now;
      setTimeout(heartbeat, 4);
    };
    setTimeout(heartbeat, 4);
    let click = null;
    window.addEventListener('click', () => (click = performance.now()), true);
    // Runs after the page's own handlers and the updates they started.
    window.addEventListener('click', () => {
      const t = performance.now();
      b.tasks.push({ name: 'click handlers', start: click, end: t });
      setTimeout(() => b.tasks.push({ name: 'click task, to its end', start: click, end: performance.now() }));
    });
  }
  const frame = (now) => {
    b.frames.push(now);
    if (probe) {
      const i = b.frames.length - 1;
      setTimeout(() => (b.rendered[i] = performance.now()));
      probe.style.width = (i % 2) + 1 + 'px';
    }
    const w = b.watch;
    if (w && w.start !== null && w.end === null) {
      // What a frame finds in place at its start is laid out, then painted, in that frame: the
      // resize observers' turn comes right after the layout; a task queued now runs once the
      // frame's rendering is over, its paint included (later when other tasks were queued
      // first); the next frame starts later still, after whatever long task follows the paint.
      for (const name of Object.keys(w.tests)) {
        if (w.seen[name] !== undefined && w.nextFrame[name] === undefined && now > w.seen[name]) w.nextFrame[name] = now;
      }
      for (const [name, test] of Object.entries(w.tests)) {
        if (w.seen[name] !== undefined || !test()) continue;
        w.seen[name] = now;
        setTimeout(() => (w.painted[name] ??= performance.now()));
        const observer = new ResizeObserver(() => {
          w.laidOut[name] ??= performance.now();
          observer.disconnect();
        });
        observer.observe(document.body);
      }
      if (Object.keys(w.tests).every((name) => w.nextFrame[name] !== undefined)) w.end = now;
      else if (now - w.start > 60000) w.end = now;
    }
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  // How visible an element is through the opacity of its ancestors (entrance fades).
  b.opacity = (element) => {
    let opacity = 1;
    for (let e = element; e instanceof Element; e = e.parentElement) opacity *= Number(getComputedStyle(e).opacity);
    return opacity;
  };
  window.addEventListener('click', () => {
    if (b.watch && b.watch.start === null) b.watch.start = performance.now();
  }, true);
  b.supported = typeof PerformanceObserver === 'undefined' ? [] : [...(PerformanceObserver.supportedEntryTypes ?? [])];
  for (const type of ['long-animation-frame', 'longtask']) {
    if (!b.supported.includes(type)) continue;
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) b.entries.push({ type, start: e.startTime, duration: e.duration });
    }).observe({ type, buffered: false });
  }
  return b.supported;`;

// Conditions, as page script bodies returning true once the page shows them.
// Rows count once drawn visibly: the page's and the rows' entrance fades have begun.
const rowsOfNewGrid = `() => {
  const g = document.querySelector('${GRID}');
  const row = g === null || g === w.oldGrid ? null : g.querySelector('[role=row]');
  return row !== null && window.__bench.opacity(row) > 0;
}`;
const changesCounted = `() => /Modifications non validées/.test(document.querySelector('.changes-row')?.textContent ?? '')`;
const rightPanel = `() => document.querySelector('aside[aria-label="Détails du commit"] .content, aside[aria-label="Modifications en cours"] .row-button') !== null`;
const changesPanel = `() => document.querySelector('aside[aria-label="Modifications en cours"] .row-button') !== null`;

async function arm(app, tests) {
  await app.execute(`
    const w = { start: null, end: null, seen: {}, laidOut: {}, painted: {}, nextFrame: {}, oldGrid: document.querySelector('${GRID}') };
    w.tests = { ${Object.entries(tests).map(([name, body]) => `${name}: ${body}`).join(', ')} };
    window.__bench.watch = w;`);
}

// Clicks `css` with the conditions armed and answers the times from the click, once each is
// painted, with the frames on the way.
async function measure(app, css, tests) {
  await arm(app, tests);
  await app.click(css);
  await app.waitFor('return window.__bench.watch.end !== null', 65000);
  // The frames of the second that follows: entrance animations, answers still arriving.
  await sleep(1000);
  return app.execute(`
    const b = window.__bench, w = b.watch;
    const frames = [], after = [];
    const rel = (t) => (t === undefined ? null : t - w.start);
    for (let i = 1; i < b.frames.length; i++) {
      const frame = { at: b.frames[i] - w.start, duration: b.frames[i] - b.frames[i - 1],
        begin: rel(b.frames[i - 1]), laid: rel(b.laid[i - 1]), rendered: rel(b.rendered[i - 1]) };
      if (b.frames[i] > w.start && b.frames[i - 1] < w.end) frames.push(frame);
      else if (b.frames[i - 1] >= w.end && b.frames[i] <= w.end + 1000) after.push(frame);
    }
    const since = (at) => (at === undefined ? null : at - w.start);
    // When the next frame starts before the queued task runs, the paint was over by then.
    const painted = (name) => Math.min(w.painted[name] ?? Infinity, w.nextFrame[name]);
    const times = Object.fromEntries(Object.keys(w.tests).map((name) => [name, since(painted(name))]));
    const laidOut = Object.fromEntries(Object.keys(w.tests).map((name) => [name, since(w.laidOut[name])]));
    const nextFrame = Object.fromEntries(Object.keys(w.tests).map((name) => [name, since(w.nextFrame[name])]));
    // Marks and measures that a build of the interface records, for tracing.
    const timings = performance.getEntries()
      .filter((e) => (e.entryType === 'mark' || e.entryType === 'measure') && e.startTime + e.duration >= w.start && e.startTime <= w.end + 1000)
      .map((e) => ({ name: e.name, start: e.startTime - w.start, end: e.startTime + e.duration - w.start }));
    const tasks = b.tasks.filter((t) => t.end >= w.start && t.start <= w.end + 1000)
      .map((t) => ({ name: t.name, start: t.start - w.start, end: t.end - w.start }));
    const entries = b.entries.filter((e) => e.start >= w.start && e.start <= w.end)
      .map((e) => ({ ...e, start: e.start - w.start }));
    return { times, laidOut, nextFrame, frames, after, timings, tasks, entries };`);
}

// Waits until the page has gone a second without a frame over 50 ms (at most 20 s: the
// machine's other work may never allow it).
async function settle(app) {
  await sleep(1000);
  await app.waitFor(`const f = window.__bench.frames, now = performance.now();
    if (now - f[0] < 1000) return false;
    let i = f.length - 1;
    while (i > 0 && f[i] > now - 1000) { if (f[i] - f[i - 1] > ${LONG_FRAME}) return false; i--; }
    return true;`, 20000).catch(() => {});
}

const ms = (value) => (value === null ? '—' : `${value.toFixed(0)} ms`);
const longest = (frames) => frames.reduce((max, f) => Math.max(max, f.duration), 0);

function show(label, run) {
  const times = Object.entries(run.times)
    .map(([name, value]) => `${name} ${ms(value)} (laid out ${ms(run.laidOut[name])}, next frame ${ms(run.nextFrame[name])})`).join(', ');
  const over = run.frames.filter((f) => f.duration > LONG_FRAME);
  console.log(`${label}: ${times}; ${run.frames.length} frames, longest ${ms(longest(run.frames))}, ` +
    `${over.length} over ${LONG_FRAME} ms; the second after: longest ${ms(longest(run.after))}`);
  if (!trace) return;
  const timed = [...run.timings, ...run.tasks];
  for (const f of [...over, ...run.after.filter((f) => f.duration > LONG_FRAME)]) {
    // The interval from a frame's start to the next one: that frame's style and layout, its
    // paint, then the tasks before the next frame.
    const parts = f.laid === null || f.rendered === null ? '' : ` = style and layout ${ms(f.laid - f.begin)}, ` +
      `paint ${ms(f.rendered - f.laid)}, then tasks and idle ${ms(f.at - f.rendered)}`;
    console.log(`    frame ${ms(f.begin)} → ${ms(f.at)}: ${ms(f.duration)}${parts}`);
    for (const t of timed.filter((t) => t.end > f.begin && t.start < f.at && t.end > t.start)) {
      console.log(`      ${t.name} ${ms(t.start)} → ${ms(t.end)} (${ms(t.end - t.start)})`);
    }
  }
  for (const e of run.entries) console.log(`    ${e.type} at ${ms(e.start)}: ${ms(e.duration)}`);
  for (const t of timed.filter((t) => t.end === t.start)) console.log(`    mark ${t.name} at ${ms(t.start)}`);
}

function quantiles(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return { median: sorted[Math.floor((sorted.length - 1) / 2)], worst: sorted[sorted.length - 1] };
}

const spinners = process.env.BUSY === '1'
  ? Array.from({ length: os.availableParallelism() }, () => spawn('sh', ['-c', 'while :; do :; done'], { stdio: 'ignore' }))
  : [];
const stopSpinners = () => spinners.forEach((spinner) => spinner.kill('SIGKILL'));
process.on('exit', stopSpinners);
if (spinners.length > 0) console.log(`every core busy: ${spinners.length} spinning processes`);

const switchTimes = [];
const switchFrames = [];
const switchAfter = [];
const switchLaidOut = [];
const switchNextFrame = [];
for (let round = 0; round < rounds; ++round) {
  const app = await startApp({ dirs });
  try {
    await app.waitFor('return document.visibilityState === "visible"', 20000);
    const paths = [];
    for (const repo of repos) {
      const added = await app.invoke('add_existing_repository', { path: repo });
      if (!added.value) throw new Error(JSON.stringify(added.error));
      paths.push(added.value.path);
    }
    await app.invoke('set_open_tabs', { tabs: [] });
    await app.execute('window.location.reload();');
    await sleep(800);
    const homeRow = (p) => `[role=listitem] .open:has(.path[title="${p}"])`;
    await app.waitFor(`return document.querySelector('${homeRow(paths[1])}') !== null`, 20000);
    const supported = await app.execute(RECORDER);
    if (round === 0) console.log(`performance entry types: ${supported.join(', ') || 'none'}`);
    console.log(`round ${round + 1}, load ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
    await settle(app);

    // Opening each repository from the home page, the back end cold.
    show('  open (cold)', await measure(app, homeRow(paths[0]), { rows: rowsOfNewGrid, changes: changesCounted, panel: rightPanel }));
    await settle(app);
    await app.click('nav.rail .items li:first-child button');
    await app.waitFor(`return document.querySelector('${homeRow(paths[1])}') !== null`);
    await settle(app);
    show('  second open (cold)', await measure(app, homeRow(paths[1]), { rows: rowsOfNewGrid, changes: changesCounted, panel: rightPanel }));
    await settle(app);

    // Switching between the two tabs, the back end warm.
    for (let n = 0; n < switches; ++n) {
      const run = await measure(app, `.tab-bar [data-tab="${paths[n % 2]}"] .open`, { rows: rowsOfNewGrid });
      switchTimes.push(run.times.rows);
      switchLaidOut.push(run.laidOut.rows);
      switchNextFrame.push(run.nextFrame.rows);
      switchFrames.push(longest(run.frames));
      switchAfter.push(longest(run.after));
      if (trace) show(`  switch ${n + 1}`, run);
      await settle(app);
    }

    // Reopening the first repository after choosing its changes and closing its tab.
    await app.click(`.tab-bar [data-tab="${paths[0]}"] .open`);
    await app.waitFor(`return document.querySelector('${GRID} [role=row]') !== null`);
    await app.click('.changes-row');
    await app.waitFor(`return (${changesPanel})()`);
    await app.click(`.tab-bar [data-tab="${paths[0]}"] .close`);
    await app.click('nav.rail .items li:first-child button');
    await app.waitFor(`return document.querySelector('${homeRow(paths[0])}') !== null`);
    await settle(app);
    show('  reopen with the changes', await measure(app, homeRow(paths[0]), { rows: rowsOfNewGrid, changes: changesCounted, panel: changesPanel }));
  } finally {
    await app.close();
  }
}

const time = quantiles(switchTimes);
const laid = quantiles(switchLaidOut);
const next = quantiles(switchNextFrame);
const frame = quantiles(switchFrames);
console.log(`tab switches: ${switchTimes.length}, click to first painted rows median ${ms(time.median)}, ` +
  `worst ${ms(time.worst)} (laid out: median ${ms(laid.median)}, worst ${ms(laid.worst)}; next frame: median ` +
  `${ms(next.median)}, worst ${ms(next.worst)}); longest frame on the way median ${ms(frame.median)}, worst ` +
  `${ms(frame.worst)}; in the second after, worst ${ms(quantiles(switchAfter).worst)}`);
console.log(`  each, painted / laid out / next frame / longest frame: ${switchTimes
  .map((t, n) => `${t.toFixed(0)}/${switchLaidOut[n].toFixed(0)}/${switchNextFrame[n].toFixed(0)}/${switchFrames[n].toFixed(0)}`).join(', ')} ms`);
stopSpinners();
