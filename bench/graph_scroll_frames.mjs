// Frame times of the graph view while scrolling a large history, in the real window under
// WebKit. Run under Xvfb after a build:
//   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/graph_scroll_frames.mjs [repo]
// Without a repository argument it uses the 1 000 000-commit synthetic repository that the C++
// benchmarks generate (see bench/README.md); a bare repository, that one included, is cloned
// with --shared so nothing is copied.
// TARNBECK_EXECUTABLE runs another build of the program.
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

// Steps the scroll by `rows` rows once per frame for `frames` frames (rows of the history:
// beyond the scroll height cap one pixel of scrolling passes more than a pixel of rows),
// counting the frames that show a placeholder among the visible rows, then the time until
// every visible row is real after the last step. The check runs at the start of each frame, once the page has answered
// the previous step's scroll, so it sees what that frame paints.
async function placeholderRun(rows, frames) {
  return app.executeAsync(`
    const grid = document.querySelector('[role=grid]');
    const count = Number(grid.getAttribute('aria-rowcount'));
    const height = grid.clientHeight;
    const maxScroll = Math.max(0, grid.scrollHeight - height);
    const maxTop = Math.max(0, count * 36 - height);
    function missing() {
      const top = maxScroll === 0 ? 0 : (Math.min(grid.scrollTop, maxScroll) / maxScroll) * maxTop;
      const end = Math.min(count, Math.ceil((top + height) / 36));
      for (let i = Math.floor(top / 36); i < end; i++) {
        if (!grid.querySelector('[role=row][aria-rowindex="' + (i + 1) + '"]')) return true;
      }
      return false;
    }
    const stepPx = maxTop === 0 ? 0 : (${rows} * 36 * maxScroll) / maxTop;
    let target = grid.scrollTop;
    const times = [];
    let withPlaceholders = 0;
    let n = 0;
    let last = performance.now();
    let stopped = 0;
    function frame(now) {
      if (n > 0) {
        times.push(now - last);
        if (missing()) withPlaceholders += 1;
      }
      last = now;
      if (n < ${frames}) {
        n += 1;
        target += stepPx;
        grid.scrollTop = target;
        requestAnimationFrame(frame);
        return;
      }
      if (!stopped) stopped = now;
      if (missing() && now - stopped < 5000) requestAnimationFrame(frame);
      else done({ times: times.slice(0, ${frames}), withPlaceholders, fill: now - stopped });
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
for (const rows of [20, 100]) {
  await app.execute('document.querySelector("[role=grid]").scrollTop = 0;');
  await sleep(1500);
  const run = await placeholderRun(rows, 100);
  const share = ((100 * run.withPlaceholders) / run.times.length).toFixed(0);
  console.log(`${String(rows).padStart(3)} rows/frame:      ${summary(run.times)}; ` +
    `${run.withPlaceholders} with placeholders (${share} %), filled ${run.fill.toFixed(0)} ms after stopping`);
}
await app.execute('const g = document.querySelector("[role=grid]"); g.scrollTop = g.scrollHeight;');
await sleep(1500);
const last = await app.execute('return document.querySelector("[role=grid]").innerText.split("\\n").slice(-8).join(" | ")');
console.log(`at the end: ${last}`);
await app.close();
