// Frame times of the graph view while scrolling a large history, in the real window under
// WebKit. Run under Xvfb after a build:
//   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/graph_scroll_frames.mjs [repo]
// Without a repository argument it uses the 1 000 000-commit synthetic repository that the C++
// benchmarks generate (see bench/README.md), cloned with --shared so nothing is copied.
import { isolatedHome, sleep, startApp } from '../tests/e2e/harness.mjs';
import { benchRepository } from './synthetic_repo.mjs';

const dirs = isolatedHome();
const repo = benchRepository(dirs);

const app = await startApp({ dirs });
await app.waitFor('return document.visibilityState === "visible"', 20000);
const added = await app.invoke('add_existing_repository', { path: repo });
if (!added.value) throw new Error(JSON.stringify(added.error));
await app.invoke('set_open_tabs', { tabs: [added.value.path] });
await app.execute('window.location.reload();');
await sleep(800);
await app.waitFor('return document.querySelector(".tab-bar .open") !== null');
await app.click('.tab-bar .open');
await app.waitFor('return document.querySelector("[role=grid]") !== null', 60000);
// Let the first pages and the entry animation settle.
await sleep(4000);

// Scrolls `step` pixels per frame for `ms` and answers the frame intervals.
async function scrollRun(step, ms) {
  return app.executeAsync(`
    const grid = document.querySelector('[role=grid]');
    const times = [];
    const start = performance.now();
    let last = start;
    function frame(now) {
      times.push(now - last);
      last = now;
      grid.scrollTop += ${step};
      if (now - start < ${ms}) requestAnimationFrame(frame); else done(times.slice(1));
    }
    requestAnimationFrame(frame);`);
}

function summary(times) {
  const sorted = [...times].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return `${times.length} frames, median ${at(0.5).toFixed(1)} ms, p95 ${at(0.95).toFixed(1)} ms, max ${at(1).toFixed(1)} ms`;
}

const running = await app.execute('return document.getAnimations().map((a) => `${a.animationName ?? a.constructor.name} on ${a.effect?.target?.className ?? ""}`).slice(0, 10)');
console.log(`running animations: ${running.length ? running.join(", ") : "none"}`);
const rows = await app.execute('return document.querySelector("[role=grid]").getAttribute("aria-rowcount")');
console.log(`rows: ${rows}`);
console.log(`idle frames:          ${summary(await scrollRun(0, 2000))}`);
console.log(`scroll 4 px/frame:    ${summary(await scrollRun(4, 3000))}`);
console.log(`scroll 60 px/frame:   ${summary(await scrollRun(60, 3000))}`);
await app.execute('const g = document.querySelector("[role=grid]"); g.scrollTop = g.scrollHeight / 2;');
await sleep(500);
console.log(`middle, 60 px/frame:  ${summary(await scrollRun(60, 3000))}`);
await app.execute('const g = document.querySelector("[role=grid]"); g.scrollTop = g.scrollHeight;');
await sleep(1500);
const last = await app.execute('return document.querySelector("[role=grid]").innerText.split("\\n").slice(-8).join(" | ")');
console.log(`at the end: ${last}`);
await app.close();
