import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { isolatedHome, openRepositoryTab, sleep, startApp, waitLimit } from './harness.mjs';

// A repository with one committed file, and a git identity in the isolated HOME for the commits
// the window makes.
function workingRepository(dirs, name = 'travail') {
  const repo = path.join(dirs.root, name);
  fs.mkdirSync(repo);
  fs.writeFileSync(path.join(dirs.home, '.gitconfig'), '[user]\n\tname = Élise Martin\n\temail = e@x.invalid\n');
  const git = (...args) =>
    execFileSync('git', ['-C', repo, ...args], {
      encoding: 'utf8',
      maxBuffer: 1 << 28,
      env: {
        ...process.env, HOME: dirs.home, GIT_CONFIG_NOSYSTEM: '1',
        GIT_AUTHOR_DATE: '2024-03-01T09:00:00Z', GIT_COMMITTER_DATE: '2024-03-01T09:00:00Z',
      },
    });
  git('init', '-q', '-b', 'main');
  return { repo, git };
}

// Marks the first element matching `css` for which `predicate` (a function body over `e`)
// holds, once it shows, so WebDriver can click it.
async function mark(app, css, predicate) {
  await app.waitFor(`document.querySelectorAll('[data-e2e]').forEach((e) => e.removeAttribute('data-e2e'));
    const element = [...document.querySelectorAll(${JSON.stringify(css)})].find((e) => { ${predicate} });
    if (element) element.setAttribute('data-e2e', '');
    return Boolean(element);`);
  return '[data-e2e]';
}

const q = JSON.stringify;
const PANEL = "aside[aria-label='Modifications en cours']";
const FILE_PANEL = "section[aria-label='Différences du fichier sélectionné']";
const SUBJECT = `${PANEL} input[placeholder="Décrivez le changement"]`;
const rowSelector = (side) => `${PANEL} [data-nav="file"][data-side="${side}"]`;
// Both sides listed: the unstaged rows drawn from the top, the staged ones sized below them.
const BOTH_LISTED = `return document.querySelector(${q(PANEL + ' .rows[data-side="unstaged"] [role=listitem]')})?.getAttribute('aria-setsize') === '2000'
  && document.querySelector(${q(PANEL + ' .rows[data-side="staged"]')})?.style.height === '${2000 * 28}px'`;
const rowPaths = (app, side) =>
  app.execute(`return [...document.querySelectorAll(arguments[0])].map((e) => e.dataset.path)`, [rowSelector(side)]);

// A click with Ctrl held, through WebDriver's input actions: one tick each.
async function ctrlClick(app, css) {
  const element = await app.find(css);
  const pause = { type: 'pause', duration: 0 };
  await app.wd('POST', `/session/${app.id}/actions`, {
    actions: [
      { type: 'key', id: 'clavier', actions: [{ type: 'keyDown', value: '\uE009' }, pause, pause, pause, { type: 'keyUp', value: '\uE009' }] },
      {
        type: 'pointer',
        id: 'souris',
        parameters: { pointerType: 'mouse' },
        actions: [
          pause,
          { type: 'pointerMove', origin: { 'element-6066-11e4-a52e-4f735466cecf': element }, x: 0, y: 0 },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerUp', button: 0 },
          pause,
        ],
      },
    ],
  });
  await app.wd('DELETE', `/session/${app.id}/actions`);
}

// Moves the focus 200 times, one press a frame: the work of each press (its handler, the
// interface's update, style and layout) and the time between frames meanwhile, both sorted.
const stepFrames = (app, { setup, press, teardown = '' }) =>
  app.executeAsync(`
    ${setup}
    const work = [];
    const frames = [];
    let last = null;
    const step = (now) => {
      if (last !== null) frames.push(now - last);
      last = now;
      if (work.length === 200) {
        ${teardown}
        done({ work: work.sort((a, b) => a - b), frames: frames.sort((a, b) => a - b) });
        return;
      }
      const start = performance.now();
      ${press}
      queueMicrotask(() => {
        document.activeElement.getBoundingClientRect();
        work.push(performance.now() - start);
      });
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);`);

test('a line staged from the diff is committed and shows in the graph', async () => {
  const dirs = isolatedHome();
  const { repo, git } = workingRepository(dirs);
  const lines = ['un', 'deux', 'trois', 'quatre', 'cinq', 'six', 'sept', 'huit', 'neuf', 'dix'];
  fs.writeFileSync(path.join(repo, 'notes.txt'), lines.join('\n') + '\n');
  git('add', '.');
  git('commit', '-q', '-m', 'Premier commit');
  const app = await startApp({ dirs });
  try {
    await app.waitFor('return document.visibilityState === "visible"', 15000);
    await openRepositoryTab(app, repo);

    await app.click('.changes-row');
    await app.waitFor(`return document.querySelector(${q(PANEL)})?.textContent.includes('Aucune modification. Tout est enregistré')`);

    // Two changes far apart in the file; the watcher's event brings the file into the list.
    const edited = [...lines];
    edited[1] = 'deux, corrigé';
    edited[8] = 'neuf, corrigé';
    fs.writeFileSync(path.join(repo, 'notes.txt'), edited.join('\n') + '\n');
    await app.waitFor(`return document.querySelector(${q(rowSelector('unstaged') + '[data-path="notes.txt"]')}) !== null`, 10000);
    await app.click(`${rowSelector('unstaged')}[data-path="notes.txt"]`);
    await app.waitFor(`return document.querySelectorAll(${q(FILE_PANEL + ' .diff-view .diff-added')}).length === 2`);
    assert.ok(await app.execute(`return document.querySelector(${q(FILE_PANEL)}).textContent.includes('Cliquez dans la marge pour choisir des lignes')`));

    // Pick the first added line in the gutter, then stage it.
    const gutterMark = await mark(app, `${FILE_PANEL} .pick-gutter .cm-gutterElement`, `
      const line = [...document.querySelectorAll(${q(FILE_PANEL + ' .cm-line')})].find((l) => l.textContent === 'deux, corrigé');
      return line && Math.abs(e.getBoundingClientRect().top - line.getBoundingClientRect().top) < 2 && e.querySelector('.pick-mark');`);
    await app.click(gutterMark);
    const stageLine = await mark(app, `${FILE_PANEL} button`, "return e.textContent.trim() === 'Indexer 1 ligne';");
    await app.click(stageLine);
    await app.waitFor(`return document.querySelector(${q(rowSelector('staged') + '[data-path="notes.txt"]')}) !== null`);
    const staged = git('diff', '--cached', '--', 'notes.txt');
    assert.match(staged, /^\+deux, corrigé$/m);
    assert.doesNotMatch(staged, /neuf, corrigé/);
    assert.match(git('diff', '--', 'notes.txt'), /^\+neuf, corrigé$/m);
    // Partly staged, the file is listed on both sides and counted once beside the graph's row.
    assert.deepEqual(await rowPaths(app, 'unstaged'), ['notes.txt']);
    await app.waitFor(`return document.querySelector('.changes-row').textContent.includes('(1)')`);

    await sleep(400);
    await app.screenshot('changes-light');

    // The subject, then Enter: the commit is made with the staged line only.
    await app.waitFor(`return [...document.querySelectorAll(${q(PANEL + ' form button[type=submit]')})].some((b) => b.textContent.trim() === 'Valider 1 fichier')`);
    await app.type(SUBJECT, 'Corrige la deuxième ligne\uE007');
    await app.waitFor(`return document.querySelector(${q(PANEL)}).textContent.includes('Commit créé')`);
    assert.equal(git('log', '-1', '--format=%s').trim(), 'Corrige la deuxième ligne');
    assert.match(git('show', '--format=', 'HEAD'), /^\+deux, corrigé$/m);
    assert.match(git('diff', '--', 'notes.txt'), /^\+neuf, corrigé$/m);
    assert.equal(await app.execute(`return document.querySelector(${q(SUBJECT)}).value`), '');
    await app.waitFor(`return [...document.querySelectorAll('[role=grid] [data-row-index]')].some((r) => r.textContent.includes('Corrige la deuxième ligne'))`);
    await app.waitFor(`return document.querySelector(${q(rowSelector('staged'))}) === null`);
    await app.waitFor(`return !document.querySelector(${q(PANEL)}).textContent.includes('Commit créé')`, 5000);

    // Amending loads the last message into the form.
    await app.click(await mark(app, `${PANEL} label`, "return e.textContent.trim() === 'Modifier le dernier commit';"));
    await app.waitFor(`return document.querySelector(${q(SUBJECT)}).value === 'Corrige la deuxième ligne'`);
    await app.click(`${PANEL} input[type=checkbox]`);
    await app.waitFor(`return document.querySelector(${q(SUBJECT)}).value === ''`);

    // Grouped by folder through the title's menu; the choice is saved, a group opens and shuts,
    // and "Tout indexer" stages every file.
    fs.mkdirSync(path.join(repo, 'docs', 'guide'), { recursive: true });
    fs.writeFileSync(path.join(repo, 'docs', 'guide', 'début.md'), '# Début\n');
    fs.writeFileSync(path.join(repo, 'docs', 'guide', 'suite.md'), '# Suite\n');
    await app.waitFor(`return document.querySelectorAll(${q(rowSelector('unstaged'))}).length === 3`, 10000);
    await app.click(`${PANEL} button[aria-label="Regrouper : Liste"]`);
    await app.click(await mark(app, '[role=menu][aria-label="Regrouper les modifications"] [role=menuitemcheckbox]', "return e.textContent.trim() === 'Par dossier';"));
    const group = `${PANEL} [data-nav="group"][data-group="folder:docs/guide"]`;
    await app.waitFor(`return document.querySelector(${q(group)})?.textContent.includes('docs/guide')`);
    // The panel regroups at once; the choice is saved by a command of its own.
    const saved = Date.now() + waitLimit(30000);
    while ((await app.invoke('get_workspace')).value.changesGrouping !== 'folder' && Date.now() < saved) await sleep(100);
    assert.equal((await app.invoke('get_workspace')).value.changesGrouping, 'folder');
    await app.click(group);
    await app.waitFor(`return document.querySelectorAll(${q(rowSelector('unstaged'))}).length === 1`);
    await app.click(group);
    await app.waitFor(`return document.querySelectorAll(${q(rowSelector('unstaged'))}).length === 3`);
    await sleep(400);
    await app.screenshot('changes-folders-light');
    await app.click(await mark(app, `${PANEL} section[aria-label="Fichiers non indexés"] button`, "return e.textContent.trim() === 'Tout indexer';"));
    await app.waitFor(`return document.querySelectorAll(${q(rowSelector('staged'))}).length === 3 && document.querySelector(${q(rowSelector('unstaged'))}) === null`);
    assert.deepEqual(git('status', '--porcelain').trim().split('\n').map((line) => line.slice(0, 2)), ['A ', 'A ', 'M ']);
    await app.click(await mark(app, `${PANEL} section[aria-label="Fichiers indexés"] button`, "return e.textContent.trim() === 'Tout retirer';"));
    await app.waitFor(`return document.querySelectorAll(${q(rowSelector('unstaged'))}).length === 3`);

    // A pick of two files with Ctrl held: the selection bar offers the actions of both, and
    // Escape on a row clears the pick.
    const first = `${rowSelector('unstaged')}[data-path="docs/guide/début.md"]`;
    const second = `${rowSelector('unstaged')}[data-path="docs/guide/suite.md"]`;
    await app.click(first);
    await ctrlClick(app, second);
    const bar = "[role=toolbar][aria-label='Fichiers sélectionnés']";
    await app.waitFor(`return document.querySelector(${q(bar)})?.textContent.includes('2 sélectionnés')`);
    assert.deepEqual(
      await app.execute(`return [...document.querySelectorAll(${q(bar + ' button')})].map((b) => b.title || b.getAttribute('aria-label'))`),
      ['Annuler les modifications de 2 fichiers', 'Indexer 2 fichiers', 'Désélectionner (Échap)'],
    );
    await sleep(400);
    await app.screenshot('changes-pick-light');
    await app.type(second, '\uE00C');
    await app.waitFor(`return document.querySelector(${q(bar)}) === null`);

    // The same panel in the dark theme.
    await app.invoke('set_theme', { theme: 'dark' });
    await app.execute('window.location.reload();');
    await sleep(500);
    await app.waitFor('return document.querySelector(".tab-bar .open") !== null');
    await app.click('.tab-bar .open');
    await app.waitFor('return document.querySelector(".changes-row") !== null');
    await app.click('.changes-row');
    await app.waitFor(`return document.querySelector(${q(rowSelector('unstaged') + '[data-path="notes.txt"]')}) !== null`);
    await app.click(`${rowSelector('unstaged')}[data-path="notes.txt"]`);
    await app.waitFor(`return document.querySelectorAll(${q(FILE_PANEL + ' .diff-view .diff-added')}).length === 1`);
    await sleep(400);
    await app.screenshot('changes-dark');
  } finally {
    await app.close();
  }
});

test('2 000 staged and 2 000 unstaged files: render, identical re-read, keyboard steps (measured)', async () => {
  const dirs = isolatedHome();
  const { repo, git } = workingRepository(dirs, 'nombreux');
  const tracked = Array.from({ length: 2000 }, (_, n) => `suivis/dossier-${Math.floor(n / 100)}/fichier-${n}.txt`);
  for (const file of tracked) {
    fs.mkdirSync(path.dirname(path.join(repo, file)), { recursive: true });
    fs.writeFileSync(path.join(repo, file), 'avant\n');
  }
  git('add', '.');
  git('commit', '-q', '-m', 'Deux mille fichiers');
  // The commit shown between two showings of the panel is a small one: its details cost little.
  fs.writeFileSync(path.join(repo, 'LISEZMOI.md'), 'Deux mille fichiers.\n');
  git('add', 'LISEZMOI.md');
  git('commit', '-q', '-m', 'Lisez-moi');
  for (const file of tracked) fs.writeFileSync(path.join(repo, file), 'après\n');
  git('add', '.');
  fs.mkdirSync(path.join(repo, 'nouveaux'));
  for (let n = 0; n < 2000; n++) fs.writeFileSync(path.join(repo, 'nouveaux', `nouveau-${n}.txt`), 'neuf\n');

  const app = await startApp({ dirs });
  try {
    await app.waitFor('return document.visibilityState === "visible"', 15000);
    await openRepositoryTab(app, repo);
    // At once: the count arriving during the click keeps the row it pressed.
    await app.click('.changes-row');
    await app.waitFor(`return document.querySelector(${q(PANEL)}) !== null`, 10000);
    // Listing 4 000 entries can take a while on a machine busy with other builds.
    await app.waitFor(BOTH_LISTED, 60000);

    // The model keeps its changes while the panel is away: showing it again measures the
    // panel alone, from the click to the first frame with every row in place.
    const measureRenders = async () => {
      const times = [];
      for (let round = 0; round < 5; round++) {
        await app.click(await mark(app, '[role=grid] [data-row-index]', "return e.textContent.includes('Lisez-moi');"));
        await app.waitFor(`return document.querySelector(${q(PANEL)}) === null`);
        await sleep(300);
        times.push(await app.executeAsync(`
          const start = performance.now();
          document.querySelector('.changes-row').click();
          const check = () => {
            if ((() => { ${BOTH_LISTED}; })()) {
              requestAnimationFrame(() => done(performance.now() - start));
            } else requestAnimationFrame(check);
          };
          check();`));
      }
      return times.sort((a, b) => a - b);
    };
    const renders = await measureRenders();
    // The same without the bottom card, whose diff view is built anew with the panel.
    await app.click('button[aria-label="Masquer le panneau du bas"]');
    const rendersAlone = await measureRenders();
    await app.click('button[aria-label="Afficher le panneau du bas"]');
    // Showing the bottom card again selects the file it shows; the re-read below must start
    // from that settled selection.
    await app.waitFor(`return document.querySelector(${q(PANEL + ' .lists [aria-current="true"]')}) !== null`, 15000);
    await sleep(500);

    // An identical re-read: the same content written again raises the watcher's event and the
    // re-reads that follow it; no row may change.
    await app.record('working-tree-changed');
    await app.execute(`
      window.__rowMutations = 0;
      const lists = document.querySelector(${q(PANEL + ' .lists')});
      window.__observer = new MutationObserver((records) => { window.__rowMutations += records.length; });
      window.__observer.observe(lists, { subtree: true, childList: true, attributes: true, characterData: true });`);
    fs.writeFileSync(path.join(repo, tracked[0]), 'après\n');
    await app.waitFor(`return (window.__events['working-tree-changed'] || []).length > 0`, 10000);
    // The store's own refresh comes 1.5 s after the event.
    await sleep(3000);
    const mutations = await app.execute('window.__observer.disconnect(); return window.__rowMutations;');
    assert.equal(mutations, 0, 'an identical re-read changes no row');

    // Keyboard steps through the list, one per frame.
    const { work, frames } = await stepFrames(app, {
      setup: `document.querySelector(${q(PANEL + ' [data-nav]')}).focus();`,
      press: `document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true, cancelable: true }));`,
    });
    const position = await app.execute(`return document.activeElement.closest('[role=listitem]')?.getAttribute('aria-posinset')`);
    assert.equal(position, '201');
    // For scale: the same steps through a plain block of 4 000 buttons on this machine.
    const plain = await stepFrames(app, {
      setup: `const box = document.createElement('div');
        box.id = 'plain-buttons';
        box.style.cssText = 'position:fixed;left:0;top:0;width:320px;height:600px;overflow:auto;z-index:9999;background:white';
        for (let n = 0; n < 4000; n++) {
          const b = document.createElement('button');
          b.textContent = 'fichier-' + n + '.txt';
          b.style.cssText = 'display:block;width:100%;height:28px';
          box.append(b);
        }
        document.body.append(box);
        box.firstChild.focus();`,
      press: 'document.activeElement.nextSibling.focus();',
      teardown: "document.getElementById('plain-buttons').remove();",
    });
    const at = (list, share) => list[Math.min(list.length - 1, Math.floor(list.length * share))].toFixed(1);
    console.log(`changes panel, 2 000 + 2 000 entries: render median ${at(renders, 0.5)} ms, worst ${at(renders, 1)} ms (${renders.map((r) => r.toFixed(0)).join(', ')}); without the bottom card median ${at(rendersAlone, 0.5)} ms, worst ${at(rendersAlone, 1)} ms`);
    console.log(`changes panel: identical re-read, ${mutations} row mutations`);
    console.log(`changes panel: keyboard step work median ${at(work, 0.5)} ms, 95th ${at(work, 0.95)} ms, worst ${at(work, 1)} ms; frames meanwhile median ${at(frames, 0.5)} ms, worst ${at(frames, 1)} ms`);
    console.log(`plain block of 4 000 buttons: step work median ${at(plain.work, 0.5)} ms, worst ${at(plain.work, 1)} ms; frames median ${at(plain.frames, 0.5)} ms, worst ${at(plain.frames, 1)} ms`);
    await app.screenshot('changes-many');
  } finally {
    await app.close();
  }
});
