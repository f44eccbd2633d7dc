// The first open_graph of a large repository inside the real program (IPC, load, "all" view,
// summary), timed in the page, against `git log` over the same references in the same run. Under Xvfb after a build:
//   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node bench/graph_open_time.mjs [repo]
// Without an argument it uses the 1 000 000-commit synthetic repository of the C++ benchmarks.
// Each round starts a fresh program, so every open is a cold load.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';

import { isolatedHome, startApp } from '../tests/e2e/harness.mjs';
import { benchRepository } from './synthetic_repo.mjs';

const rounds = Number(process.env.ROUNDS ?? 3);
const dirs = isolatedHome();
const repo = benchRepository(dirs);

for (let round = 0; round < rounds; ++round) {
  const app = await startApp({ dirs });
  try {
    await app.waitFor('return document.visibilityState === "visible"', 20000);
    // Timed in the page, around the interface's own call: WebDriver's round trip (tens of
    // milliseconds on a loaded machine) is no part of the program.
    const start = performance.now();
    const opened = await app.executeAsync(
      `const begin = performance.now();
       window.__TARNBECK_IPC__.invoke('open_graph', arguments[0]).then(
         (value) => done({ value, ms: performance.now() - begin }), (error) => done({ error }));`,
      [{ path: repo, mode: { kind: 'all' } }]);
    const outer = performance.now() - start;
    if (!opened.value) throw new Error(JSON.stringify(opened.error));
    const ours = opened.ms;
    const gitStart = performance.now();
    const log = spawnSync('git', ['-C', repo, 'log', '--branches', '--tags', '--remotes', 'HEAD',
      '--topo-order', '--format=%H %P %an %ct %s'], { stdio: ['ignore', 'ignore', 'inherit'] });
    const git = performance.now() - gitStart;
    if (log.status !== 0) throw new Error('git log failed');
    const load = fs.readFileSync('/proc/loadavg', 'utf8').split(' ')[0];
    console.log(`open_graph ${ours.toFixed(0)} ms (${outer.toFixed(0)} ms through WebDriver), ` +
      `git log ${git.toFixed(0)} ms, ratio ${(ours / git).toFixed(3)}, load ${load}`);
  } finally {
    await app.close();
  }
}
