import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { isolatedHome, pixel, screenshotScreen, sleep, startApp } from './harness.mjs';

async function mainVisible(app) {
  return (await app.invoke('shell:window.isVisible')).value;
}

// The interface itself ends start-up once its first page is drawn; the splash's own pacing is
// covered by the start-up unit tests.
test('after the interface has ended start-up, further steps and a second ready change nothing', async () => {
  const app = await startApp();
  try {
    const deadline = Date.now() + 6000;
    while (!(await mainVisible(app)) && Date.now() < deadline) await sleep(100);
    assert.equal(await mainVisible(app), true, 'the interface revealed the main window');
    assert.deepEqual(await app.invoke('startup_progress', { fraction: 1.7, label: 'Fin' }), { value: null });
    assert.deepEqual(await app.invoke('startup_ready'), { value: null });
    await sleep(500);
    assert.equal(await mainVisible(app), true);
    screenshotScreen('startup-main');
  } finally {
    await app.close();
  }
});

test('missing arguments are plain-text rejections and change nothing', async () => {
  const app = await startApp();
  try {
    const { error } = await app.invoke('startup_progress', { fraction: 0.5 });
    assert.equal(typeof error, 'string');
    assert.deepEqual(await app.invoke('updates_supported'), { value: true });
  } finally {
    await app.close();
  }
});

// A git that takes its time makes start-up slow enough for the splash to appear.
test('a slow start shows the splash with the interface\'s steps, then the main window', async () => {
  const dirs = isolatedHome();
  const repo = path.join(dirs.root, 'projet');
  fs.mkdirSync(repo);
  execFileSync('git', ['-C', repo, 'init', '-q', '-b', 'main']);
  const first = await startApp({ dirs });
  try {
    assert.equal((await first.invoke('add_existing_repository', { path: repo })).value.name, 'projet');
  } finally {
    await first.close();
  }

  const bin = path.join(dirs.root, 'slow-bin');
  fs.mkdirSync(bin);
  const realGit = execFileSync('sh', ['-c', 'command -v git'], { encoding: 'utf8' }).trim();
  fs.writeFileSync(path.join(bin, 'git'), `#!/bin/sh\nsleep 1.2\nexec ${realGit} "$@"\n`, { mode: 0o755 });
  const app = await startApp({ dirs, env: { PATH: `${bin}:${process.env.PATH}` } });
  try {
    // A loaded machine takes longer to start: look for the splash until the main window shows.
    let splashUp = false;
    for (const start = Date.now(); !splashUp && Date.now() - start < 8000; await sleep(150)) {
      if (await mainVisible(app)) break;
      splashUp = pixel(screenshotScreen('startup-splash-git'), 800, 640) === '#ffffff';
    }
    assert.ok(splashUp, 'the splash is up');
    assert.equal(await mainVisible(app), false);
    const deadline = Date.now() + 12000;
    let workspaceStep = null;
    while (!(await mainVisible(app)) && Date.now() < deadline) {
      if (!workspaceStep && Date.now() > deadline - 12000 + 2200) workspaceStep = screenshotScreen('startup-splash-workspace');
      await sleep(100);
    }
    assert.equal(await mainVisible(app), true, 'the main window follows');
    await sleep(600);
    screenshotScreen('startup-after-splash');
  } finally {
    await app.close();
  }
});
