// The graph view and the shell as a new user meets them: first search, a branch switched in a
// terminal, tab switches, a history wider than the graph column, and the native dialogs.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { isolatedHome, pixel, sleep, startApp } from './harness.mjs';
import { smallRepository } from './repos.mjs';

const GRID = '[role=grid][aria-label="Historique des commits"]';

async function started(dirs) {
  const app = await startApp({ dirs });
  await app.waitFor('return document.visibilityState === "visible"', 15000);
  return app;
}

// Lists the repositories as tabs and shows the first one, as a returning user finds them.
async function openTabs(app, repos) {
  const paths = [];
  for (const repo of repos) {
    const added = await app.invoke('add_existing_repository', { path: repo });
    assert.ok(added.value, JSON.stringify(added.error));
    paths.push(added.value.path);
  }
  await app.invoke('set_open_tabs', { tabs: paths });
  await app.execute('window.location.reload();');
  await sleep(500);
  await app.waitFor('return document.querySelector(".tab-bar .open") !== null');
  await app.click('.tab-bar .open');
  await app.waitFor(`return document.querySelector('${GRID} [role=row]') !== null`);
  return paths;
}

// Presses Ctrl with `key` on whatever has the focus.
async function ctrl(app, key) {
  const Control = '\uE009';
  await app.wd('POST', `/session/${app.id}/actions`, {
    actions: [{
      type: 'key', id: 'keyboard',
      actions: [
        { type: 'keyDown', value: Control }, { type: 'keyDown', value: key },
        { type: 'keyUp', value: key }, { type: 'keyUp', value: Control },
      ],
    }],
  });
  await app.wd('DELETE', `/session/${app.id}/actions`);
}

const placeholders = (app) =>
  app.execute(`return [...document.querySelectorAll('${GRID} .slot')].filter((s) => !s.querySelector('[role=row]')).length`);

test('search answers on the first pause in typing after opening a repository', async () => {
  const dirs = isolatedHome();
  const { repo } = smallRepository(dirs);
  const app = await started(dirs);
  try {
    await openTabs(app, [repo]);
    await app.type('input[placeholder="Rechercher un commit"]', 'Correctif');
    await app.waitFor(`return document.querySelector('${GRID} [role=row].match') !== null`, 5000);
    const selected = await app.execute(`return document.querySelector('${GRID} [role=row][aria-selected=true]')?.innerText ?? ''`);
    assert.match(selected, /Correctif sur main/);
    const label = await app.execute('return document.querySelector(".graph-view .filter-bar").innerText');
    assert.match(label, /1\/1/);
  } finally {
    await app.close();
  }
});

test('a branch switched in a terminal redraws real rows once the watcher settles', async () => {
  const dirs = isolatedHome();
  const { repo, git } = smallRepository(dirs);
  const app = await started(dirs);
  try {
    await openTabs(app, [repo]);
    await app.waitFor(`return document.querySelectorAll('${GRID} [role=row]').length >= 7`);
    const before = await app.invoke('open_graph', { path: fs.realpathSync(repo), mode: { kind: 'all' } });
    git('switch', '-q', 'essai');
    // The watcher settles within 2 s, the page refreshes 1.5 s after the first change.
    await app.waitFor(`return [...document.querySelectorAll('${GRID} [role=row] .ref')].length >= 0 &&
      document.querySelector('${GRID}').innerText.includes('Essai en cours')`, 8000);
    await sleep(5000);
    const after = await app.invoke('open_graph', { path: fs.realpathSync(repo), mode: { kind: 'all' } });
    assert.notEqual(after.value.version, before.value.version);
    assert.equal(after.value.rowCount, before.value.rowCount);
    assert.equal(await placeholders(app), 0);
    const text = await app.execute(`return document.querySelector('${GRID}').innerText`);
    for (const message of ['Essai en cours', 'Premier commit']) assert.ok(text.includes(message), text);
  } finally {
    await app.close();
  }
});

test('the repository page keeps its commands through six tab switches', async () => {
  const dirs = isolatedHome();
  const first = smallRepository(dirs, 'alpha').repo;
  const second = smallRepository(dirs, 'beta').repo;
  const app = await started(dirs);
  try {
    await openTabs(app, [first, second]);
    const found = [];
    for (const name of ['beta', 'alpha', 'beta', 'alpha', 'beta', 'alpha']) {
      await app.execute(`[...document.querySelectorAll('.tab-bar .open')].find((b) => b.innerText.trim() === arguments[0]).click();`, [name]);
      await app.waitFor(`return document.querySelector('${GRID} [role=row]') !== null`);
      await app.execute(`document.querySelector('${GRID}').focus();`);
      await ctrl(app, 'f');
      await sleep(150);
      found.push(await app.execute('return document.activeElement?.getAttribute("placeholder") === "Rechercher un commit"'));
    }
    assert.deepEqual(found, [true, true, true, true, true, true]);
  } finally {
    await app.close();
  }
});

// `count` branches of three commits grow from one root commit, interleaved in time and never
// merged: as many lanes side by side, the oldest branch on the farthest one.
function wideRepository(dirs, count) {
  const repo = path.join(dirs.root, 'large');
  fs.mkdirSync(repo);
  const parts = ['commit refs/heads/main\nmark :1\ncommitter É <e@x.invalid> 1600000000 +0000\ndata 6\nRacine\n\n'];
  let mark = 1;
  const tips = new Map();
  for (const step of ['étape 1', 'étape 2', 'prête']) {
    for (let k = 1; k <= count; k++) {
      mark += 1;
      const message = k === 1 && step === 'prête' ? 'Tout au bout' : `Branche ${k} ${step}`;
      parts.push(`commit refs/heads/b${k}\nmark :${mark}\ncommitter É <e@x.invalid> ${1600000000 + 60 * mark} +0000\n` +
        `data ${Buffer.byteLength(message)}\n${message}\nfrom :${tips.get(k) ?? 1}\n\n`);
      tips.set(k, mark);
    }
  }
  const env = { ...process.env, HOME: dirs.home, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null' };
  execFileSync('git', ['-C', repo, 'init', '-q', '-b', 'main'], { env });
  execFileSync('git', ['-C', repo, 'fast-import', '--quiet'], { input: parts.join(''), env });
  execFileSync('git', ['-C', repo, 'reset', '-q', '--hard', 'main'], { env });
  return repo;
}

// The longest run of painted pixels across the selected row's middle, in CSS pixels of the
// canvas: a whole dot is some 14 px wide, a line 2 px, a dot cut at the column's edge half.
const SELECTED_DOT = `
  const grid = document.querySelector('${GRID}');
  const row = grid.querySelector('[role=row][aria-selected=true]');
  const canvas = grid.querySelector('canvas');
  if (!row || !canvas) return null;
  const box = canvas.getBoundingClientRect();
  const ratio = canvas.width / box.width;
  const y = Math.round((row.getBoundingClientRect().top + 18 - box.top) * ratio);
  const data = canvas.getContext('2d').getImageData(0, y, canvas.width, 1).data;
  let best = { start: 0, length: 0 };
  for (let x = 0, start = -1; x <= canvas.width; x++) {
    const painted = x < canvas.width && data[4 * x + 3] > 128;
    if (painted && start < 0) start = x;
    if (!painted && start >= 0) {
      if (x - start > best.length) best = { start, length: x - start };
      start = -1;
    }
  }
  return { start: best.start / ratio, length: best.length / ratio, width: box.width };`;

test('on a history wider than the graph column the chosen commit shows its whole dot', async () => {
  const dirs = isolatedHome();
  const repo = wideRepository(dirs, 40);
  const app = await started(dirs);
  try {
    await openTabs(app, [repo]);
    const summary = await app.invoke('open_graph', { path: fs.realpathSync(repo), mode: { kind: 'all' } });
    assert.ok(14 + 16 * (summary.value.laneCount - 1) > 360, `${summary.value.laneCount} lanes`);
    // The oldest branch lies on the farthest lane.
    await app.type('input[placeholder="Rechercher un commit"]', 'Tout au bout');
    await app.waitFor(`return document.querySelector('${GRID} [role=row][aria-selected=true]')?.innerText.includes('Tout au bout')`, 5000);
    await sleep(700);
    let dot = await app.execute(SELECTED_DOT);
    assert.ok(dot.length >= 12 && dot.start >= 0 && dot.start + dot.length <= dot.width, JSON.stringify(dot));

    // From the keyboard, back towards the near lanes.
    await app.execute(`document.querySelector('${GRID}').focus();`);
    for (let n = 0; n < 3; n++) {
      await app.wd('POST', `/session/${app.id}/actions`, {
        actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: '\uE013' }, { type: 'keyUp', value: '\uE013' }] }],
      });
    }
    await sleep(500);
    dot = await app.execute(SELECTED_DOT);
    assert.ok(dot.length >= 12 && dot.start + dot.length <= dot.width, JSON.stringify(dot));
    // The list has the focus from the keyboard: its ring is drawn on all four sides.
    const file = await app.screenshot('graph-wide-lanes');
    const box = await app.execute(`const r = document.querySelector('${GRID}').getBoundingClientRect();
      return { left: Math.round(r.left), top: Math.round(r.top), right: Math.round(r.right), bottom: Math.round(r.bottom) };`);
    const middle = Math.round((box.left + box.right) / 2);
    const side = pixel(file, box.left, Math.round((box.top + box.bottom) / 2));
    assert.notEqual(side, pixel(file, box.left + 20, Math.round((box.top + box.bottom) / 2)));
    assert.equal(pixel(file, middle, box.top), side);
    assert.equal(pixel(file, middle, box.bottom - 1), side);
  } finally {
    await app.close();
  }
});

function windows() {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  return [...tree.matchAll(/^\s+(0x[0-9a-f]+) "([^"]*)"/gm)].map((m) => ({ id: m[1], name: m[2] }));
}

function properties(id) {
  return execFileSync('xprop', ['-id', id, 'WM_TRANSIENT_FOR', '_NET_WM_STATE'], { encoding: 'utf8' });
}

async function dialogNamed(name) {
  for (let n = 0; n < 100; n++) {
    const found = windows().find((w) => w.name === name);
    if (found) return found;
    await sleep(100);
  }
  throw new Error(`no window "${name}" among ${JSON.stringify(windows())}`);
}

test('the folder and image choosers and the confirmation are transient for the main window and modal', async () => {
  const dirs = isolatedHome();
  const app = await started(dirs);
  try {
    const main = windows().find((w) => w.name === 'Tarnbeck');
    assert.ok(main, JSON.stringify(windows()));
    await app.waitFor('return document.querySelector(".rail .open button") !== null');
    await app.click('.rail .open button');
    const chooser = await dialogNamed('Ouvrir un dépôt');
    const chooserProps = properties(chooser.id);
    assert.match(chooserProps, new RegExp(`WM_TRANSIENT_FOR\\(WINDOW\\): window id # ${main.id}\\b`));
    assert.match(chooserProps, /_NET_WM_STATE_MODAL/);

    await app.execute(`window.__TARNBECK_IPC__.invoke('pick_icon_image', { title: 'Choisir une icône' });`);
    const picker = await dialogNamed('Choisir une icône');
    const pickerProps = properties(picker.id);
    assert.match(pickerProps, new RegExp(`WM_TRANSIENT_FOR\\(WINDOW\\): window id # ${main.id}\\b`));
    assert.match(pickerProps, /_NET_WM_STATE_MODAL/);

    await app.execute(`window.__TARNBECK_IPC__.invoke('confirm_action',
      { title: 'Supprimer la branche ?', message: 'La branche essai sera supprimée.', action: 'Supprimer' });`);
    const confirmation = await dialogNamed('Supprimer la branche ?');
    const confirmProps = properties(confirmation.id);
    assert.match(confirmProps, new RegExp(`WM_TRANSIENT_FOR\\(WINDOW\\): window id # ${main.id}\\b`));
    assert.match(confirmProps, /_NET_WM_STATE_MODAL/);
  } finally {
    await app.close();
  }
});
