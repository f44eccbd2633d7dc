// The command palette from the keyboard, as a user at a 1280 × 800 window types into it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { chord, isolatedHome, keys, openRepositoryTab, sleep, startApp } from './harness.mjs';
import { smallRepository } from './repos.mjs';

const KEY = { home: '\uE011', down: '\uE015', enter: '\uE007', ctrl: '\uE009' };

async function repositoryWindow() {
  const dirs = isolatedHome();
  const { repo, git } = smallRepository(dirs);
  fs.writeFileSync(path.join(repo, 'brouillon.txt'), 'à indexer\n');
  const app = await startApp({ dirs });
  await app.wd('POST', `/session/${app.id}/window/rect`, { width: 1280, height: 800 });
  await app.waitFor('return window.outerWidth === 1280 && window.outerHeight === 800');
  await openRepositoryTab(app, repo);
  return { app, git };
}

async function openPalette(app) {
  await chord(app, KEY.ctrl, 'k');
  await app.waitFor('return document.activeElement?.getAttribute("aria-label") === "Rechercher une commande"');
  // Past the opening animation, so the rows stand where they are drawn.
  await sleep(400);
}

const rowLabels = (app) =>
  app.execute('return [...document.querySelectorAll("#palette-rows [role=option] .label")].map((e) => e.textContent)');
const activeLabel = (app) =>
  app.execute(`const id = document.activeElement.getAttribute('aria-activedescendant');
    return document.getElementById(id)?.querySelector('.label')?.textContent ?? null;`);

// Staged paths, as git sees them.
const staged = (git) => git('diff', '--cached', '--name-only');

async function waitForGit(read, expected) {
  const deadline = Date.now() + 60000;
  while (read() !== expected && Date.now() < deadline) await sleep(200);
  assert.equal(read(), expected);
}

async function movePointer(app, x, y) {
  await app.wd('POST', `/session/${app.id}/actions`, {
    actions: [{ type: 'pointer', id: 'souris', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', origin: 'viewport', x, y }] }],
  });
  await app.wd('DELETE', `/session/${app.id}/actions`);
}

const rowCentre = (app, index) =>
  app.execute(`const box = document.querySelector('#palette-row-' + arguments[0]).getBoundingClientRect();
    return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];`, [index]);

test('a pointer resting over the list leaves the highlight to the keyboard', async () => {
  const { app, git } = await repositoryWindow();
  try {
    // Where the third row will be drawn, measured once.
    await openPalette(app);
    const [x, y] = await rowCentre(app, 2);
    await keys(app, '\uE00C');
    await app.waitFor('return document.querySelector("#palette-rows") === null');

    const cases = [
      // The pointer already rests there when the palette opens, as after a click.
      { target: 'Tout indexer', before: true, staged: 'brouillon.txt' },
      // It moves onto the next row once the palette is open, and highlights the row it lands on.
      { target: 'Tout retirer de l’index', before: false, staged: '' },
    ];
    for (const { target, before, staged: expected } of cases) {
      if (before) await movePointer(app, x, y);
      await openPalette(app);
      let start = 0;
      if (!before) {
        const [toX, toY] = await rowCentre(app, 3);
        await movePointer(app, toX, toY);
        await app.waitFor(`return document.activeElement.getAttribute('aria-activedescendant') === 'palette-row-3'`);
        start = 3;
      }
      const labels = await rowLabels(app);
      const index = labels.indexOf(target);
      assert.ok(index > 0, `"${target}" is listed: ${labels}`);
      // Once round the whole list, which scrolls it under the pointer, and on to the target.
      await keys(app, KEY.home, ...Array(labels.length + index - start).fill(KEY.down));
      await sleep(500);
      assert.equal(await activeLabel(app), target);
      await keys(app, KEY.enter);
      await waitForGit(() => staged(git), expected);
    }
  } finally {
    await app.close();
  }
});

test('a typed apostrophe finds the labels written with a typographic one', async () => {
  const { app, git } = await repositoryWindow();
  try {
    git('add', 'brouillon.txt');
    await openPalette(app);
    await keys(app, ..."retirer de l'index");
    await app.waitFor(`return document.querySelector('#palette-row-0 .label')?.textContent === 'Tout retirer de l’index'`);
    await keys(app, KEY.enter);
    await waitForGit(() => staged(git), '');

    await openPalette(app);
    await keys(app, ..."aller à l'accueil");
    await app.waitFor(`return document.querySelector('#palette-row-0 .label')?.textContent === 'Aller à l’accueil'`);
    await keys(app, KEY.enter);
    await app.waitFor('return [...document.querySelectorAll("h1")].some((h) => h.textContent === "Accueil")');
    assert.ok(await app.execute('return document.querySelector("[role=grid][aria-label=\'Historique des commits\']") === null'));
  } finally {
    await app.close();
  }
});
