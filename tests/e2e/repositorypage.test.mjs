import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { clickInView, GIT_WORK_MS, isolatedHome, markNamed as mark, openRepositoryTab, resizeWindow, sleep, startApp, waitLimit } from './harness.mjs';
import { smallRepository } from './repos.mjs';

const q = JSON.stringify;
const SIDEBAR = 'nav[aria-label="Branches, tags et stashs"]';
const TRANSFERS = '[aria-label="Échanges avec les dépôts distants"]';
const CHANGES = "aside[aria-label='Modifications en cours']";
const DETAILS = "aside[aria-label='Détails du commit']";
const SUBJECT = `${CHANGES} input[placeholder="Décrivez le changement"]`;
const GRID = "[role=grid][aria-label='Historique des commits']";

// The mouse, one action a tick.
async function pointer(app, actions) {
  await app.wd('POST', `/session/${app.id}/actions`, {
    actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }],
  });
  await app.wd('DELETE', `/session/${app.id}/actions`);
}

async function rightClick(app, css) {
  await app.execute('document.querySelector(arguments[0])?.scrollIntoView({ block: "nearest" });', [css]);
  const origin = await app.wd('POST', `/session/${app.id}/element`, { using: 'css selector', value: css });
  await pointer(app, [{ type: 'pointerMove', origin, x: 0, y: 0 }, { type: 'pointerDown', button: 2 }, { type: 'pointerUp', button: 2 }]);
}

// Presses the keys together on whatever has the focus (modifiers first).
async function chord(app, ...values) {
  await app.wd('POST', `/session/${app.id}/actions`, {
    actions: [{
      type: 'key', id: 'keyboard',
      actions: [...values.map((value) => ({ type: 'keyDown', value })), ...values.reverse().map((value) => ({ type: 'keyUp', value }))],
    }],
  });
  await app.wd('DELETE', `/session/${app.id}/actions`);
}
const CONTROL = '\uE009';
const SHIFT = '\uE008';
const F5 = '\uE035';

// The header's transfer button whose text starts with `label`: its state as the user sees it.
const transferButton = (app, label) =>
  app.execute(`const b = [...document.querySelectorAll(arguments[0] + ' button')]
      .find((e) => e.textContent.trim().startsWith(arguments[1]));
    return b && { disabled: b.disabled, title: b.title, text: b.textContent.trim(), primary: b.classList.contains('primary') };`,
  [TRANSFERS, label]);

// The identity of the commits and stashes the window makes.
const withIdentity = (dirs) =>
  fs.writeFileSync(path.join(dirs.home, '.gitconfig'), '[user]\n\tname = Élise Martin\n\temail = e@x.invalid\n');

async function started(dirs) {
  const app = await startApp({ dirs });
  await app.waitFor('return document.visibilityState === "visible"', 15000);
  return app;
}

test('the header follows the remotes and the branch, and the page shortcuts act', async () => {
  const dirs = isolatedHome();
  const { repo, git } = smallRepository(dirs);
  withIdentity(dirs);
  const app = await started(dirs);
  try {
    await openRepositoryTab(app, repo);
    await app.waitFor(`return document.querySelector(${q(TRANSFERS)}) !== null`);
    await app.waitFor(`return document.querySelector(${q(TRANSFERS + ' button')}).title === 'Ajoutez d’abord un dépôt distant'`);
    for (const label of ['Fetch', 'Pull', 'Push']) assert.equal((await transferButton(app, label)).disabled, true, label);
    const crumb = await app.execute('const h = document.querySelector(".repository-header h1"); return [h.textContent, h.title];');
    assert.deepEqual(crumb, ['depot', repo]);

    // A remote added behind the program's back shows after F5.
    const bare = path.join(dirs.root, 'serveur.git');
    execFileSync('git', ['init', '-q', '--bare', bare]);
    git('remote', 'add', 'origin', bare);
    git('push', '-q', '-u', 'origin', 'main');
    await app.click(GRID);
    await chord(app, F5);
    await app.waitFor(`return document.querySelector(${q(TRANSFERS + ' button')}).title === 'Récupérer les changements de tous les dépôts distants'`);
    assert.equal((await transferButton(app, 'Push')).primary, false);

    // A branch made from the header has no upstream yet: Push offers to publish it.
    await app.click('[aria-label="Actions sur la branche"] [aria-label="Créer une branche"]');
    await app.waitFor('return document.activeElement?.id?.endsWith("-name")');
    const subtitle = await app.execute('return document.querySelector("[role=dialog]").textContent');
    assert.match(subtitle, /À partir de main \([0-9a-f]{7}\)/);
    await app.type('[role=dialog] input[type=text]', 'publiable');
    await clickInView(app, await mark(app, '[role=dialog] button', 'Créer la branche'));
    await app.waitFor(`return document.querySelector('.repository-header [aria-haspopup=menu]')?.textContent.trim() === 'publiable'`);
    assert.equal(git('branch', '--show-current'), 'publiable');
    await app.waitFor(`return [...document.querySelectorAll(${q(TRANSFERS + ' button')})].some((b) => b.title === 'Publier cette branche sur le dépôt distant')`);
    const pushButton = await transferButton(app, 'Push');
    assert.equal(pushButton.primary, true);
    assert.equal(pushButton.disabled, false);
    await app.screenshot('repository-header-publish');

    // The branch selector opens its menu under itself and switches back.
    await app.click('.repository-header [aria-haspopup=menu]');
    await app.waitFor('return document.querySelector("[role=menu][aria-label=\'Changer de branche\']") !== null');
    const gap = await app.execute(`const b = document.querySelector('.repository-header [aria-haspopup=menu]').getBoundingClientRect();
      const m = document.querySelector('[role=menu]').getBoundingClientRect(); return Math.round(m.top - b.bottom);`);
    assert.equal(gap, 4);
    await app.click(await mark(app, '[role=menu] [role=menuitemcheckbox]', 'main'));
    await app.waitFor(`return document.querySelector('.repository-header [aria-haspopup=menu]')?.textContent.trim() === 'main'`);
    assert.equal(git('branch', '--show-current'), 'main');

    // Ctrl+Shift+S stages every change; Ctrl+J hides the bottom card and keeps it hidden.
    fs.writeFileSync(path.join(repo, 'nouveau.txt'), 'neuf\n');
    await app.click(GRID);
    await chord(app, F5);
    await app.waitFor(`return document.querySelector('.changes-row')?.textContent.includes('(1)')`);
    await chord(app, CONTROL, SHIFT, 's');
    for (const end = Date.now() + waitLimit(GIT_WORK_MS); Date.now() < end && git('diff', '--cached', '--name-only') !== 'nouveau.txt';) await sleep(100);
    assert.equal(git('diff', '--cached', '--name-only'), 'nouveau.txt');
    assert.ok(await app.execute('return document.querySelector(".bottom") !== null'));
    await chord(app, CONTROL, 'j');
    await app.waitFor('return document.querySelector(".bottom") === null');
    const saved = JSON.parse(fs.readFileSync(path.join(dirs.app, 'workspace.json'), 'utf8'));
    assert.equal(saved.panels.bottom, false);
  } finally {
    await app.close();
  }
});

// One file that main and "autre" change apart, so that merging them stops on it.
function conflictingRepository(dirs) {
  const { repo, git } = smallRepository(dirs, 'conflits');
  const write = (text) => fs.writeFileSync(path.join(repo, 'notes.txt'), text);
  write('départ\n');
  git('add', 'notes.txt');
  git('commit', '-q', '-m', 'Ajoute les notes');
  git('switch', '-q', '-c', 'autre');
  write('version d’autre\n');
  git('commit', '-q', '-am', 'Notes d’autre');
  git('switch', '-q', 'main');
  write('version de main\n');
  git('commit', '-q', '-am', 'Notes de main');
  return { repo, git };
}

test('a merge that stops on conflicts brings the changes to the right card', async () => {
  const dirs = isolatedHome();
  const { repo, git } = conflictingRepository(dirs);
  withIdentity(dirs);
  const app = await started(dirs);
  try {
    await openRepositoryTab(app, repo);
    await app.waitFor(`return document.querySelector(${q(DETAILS)}) !== null`);
    await rightClick(app, await mark(app, `${SIDEBAR} button[title]`, 'autre'));
    await clickInView(app, await mark(app, '[role=menu] [role=menuitem]', 'Fusionner dans main'));
    await app.waitFor(`return document.querySelector(${q(CHANGES)}) !== null`, 20000);
    assert.ok(fs.existsSync(path.join(repo, '.git', 'MERGE_HEAD')));
    assert.equal(await app.execute(`return document.querySelector(${q(DETAILS)})`), null);
    await app.waitFor(`return document.querySelector(${q(CHANGES + ' [data-path="notes.txt"]')}) !== null`);
    assert.match(git('status', '--porcelain'), /^UU notes\.txt$/m);
  } finally {
    await app.close();
  }
});

test('an unsafe repository shows what to do, and trusting it opens it', async () => {
  const dirs = isolatedHome();
  const { repo } = smallRepository(dirs, 'partage');
  const app = await started(dirs);
  try {
    const added = await app.invoke('add_existing_repository', { path: repo });
    assert.ok(added.value, JSON.stringify(added.error));
    await app.invoke('set_open_tabs', { tabs: [repo] });
    // Owned by someone else, the folder is one git refuses to open.
    execFileSync('chown', ['-R', '4242:4242', repo]);
    await app.execute('window.location.reload();');
    await sleep(500);
    await app.waitFor('return document.querySelector(".tab-bar .open") !== null');
    await app.click('.tab-bar .open');
    await app.waitFor(`return document.querySelector('[aria-labelledby="unavailable-title"]')?.textContent.includes('Git refuse d’ouvrir ce dépôt')`);
    assert.equal(await app.execute(`return document.querySelector(${q(GRID)})`), null);
    const texts = await app.execute(`const page = document.querySelector('[aria-labelledby="unavailable-title"]');
      return [page.querySelector('h1').textContent, page.querySelector('.path').textContent];`);
    assert.deepEqual(texts, ['partage', repo]);
    await sleep(300);
    await app.screenshot('repository-unsafe');
    await clickInView(app, await mark(app, 'button', 'Autoriser ce dépôt'));
    await app.waitFor(`return document.querySelector(${q(GRID + ' [role=row]')}) !== null`, 15000);
    const trusted = execFileSync('git', ['config', '--file', path.join(dirs.home, '.gitconfig'), '--get-all', 'safe.directory'], { encoding: 'utf8' });
    assert.ok(trusted.split('\n').includes(repo), trusted);
  } finally {
    await app.close();
  }
});

// The repository's own button on the home page.
async function openFromHome(app, name) {
  await app.waitFor(`return [...document.querySelectorAll('button.open')].some((b) => !b.closest('.tab-bar') && b.textContent.includes(${JSON.stringify(name)}))`);
  await app.execute(`document.querySelectorAll('[data-e2e]').forEach((e) => e.removeAttribute('data-e2e'));
    [...document.querySelectorAll('button.open')].find((b) => !b.closest('.tab-bar') && b.textContent.includes(arguments[0])).setAttribute('data-e2e', '');`, [name]);
  await app.click('[data-e2e]');
  await app.waitFor(`return document.querySelector(${q(GRID + ' [role=row]')}) !== null`);
}

test('closing and reopening a tab brings back the draft, the panels and the selection', async () => {
  const dirs = isolatedHome();
  const { repo } = smallRepository(dirs);
  fs.writeFileSync(path.join(repo, 'brouillon.txt'), 'à décrire\n');
  const app = await started(dirs);
  try {
    await openRepositoryTab(app, repo);
    // At once, while the change count and the graph's first row are still on their way.
    await app.click('.changes-row');
    await app.waitFor(`return document.querySelector(${q(CHANGES)}) !== null`);
    await app.waitFor(`return document.querySelector(${q(GRID + ' [role=row][aria-selected=true]')}) === null && document.querySelector(${q(GRID + ' [role=row]')}) !== null`);
    await sleep(500);
    assert.ok(await app.execute(`return document.querySelector(${q(CHANGES)}) !== null`));
    await app.type(SUBJECT, 'Brouillon à garder');

    // The bottom card grows by a drag of its handle, saved on release.
    const handle = await app.find('[role=separator][aria-label="Redimensionner le panneau du bas"]');
    const origin = { 'element-6066-11e4-a52e-4f735466cecf': handle };
    await pointer(app, [
      { type: 'pointerMove', origin, x: 0, y: 0 }, { type: 'pointerDown', button: 0 },
      { type: 'pointerMove', origin: 'pointer', x: 0, y: -16 }, { type: 'pointerMove', origin: 'pointer', x: 0, y: -16 }, { type: 'pointerUp', button: 0 },
    ]);
    await app.waitFor('return document.querySelector(".bottom").style.height === "332px"');
    const stored = () => JSON.parse(fs.readFileSync(path.join(dirs.app, 'workspace.json'), 'utf8')).panels;
    for (let n = 0; n < 30 && stored().bottomHeight !== 332; n++) await sleep(100);
    assert.equal(stored().bottomHeight, 332);

    await app.click('button[aria-label="Fermer l’onglet depot"]');
    await app.waitFor(`return document.querySelector(${q(GRID)}) === null`);
    await openFromHome(app, 'depot');
    await app.waitFor(`return document.querySelector(${JSON.stringify(SUBJECT)})?.value === 'Brouillon à garder'`);
    assert.equal(await app.execute('return document.querySelector(".bottom").style.height'), '332px');

    // A commit chosen in the graph is the one shown after the next reopening.
    await app.click(await mark(app, `${GRID} [role=row]`, (await app.execute(`return [...document.querySelectorAll(${q(GRID + ' [role=row]')})].find((r) => r.textContent.includes('Correctif sur main')).textContent.trim()`))));
    await app.waitFor(`return document.querySelector(${q(DETAILS)})?.textContent.includes('Correctif sur main')`);
    await app.click('button[aria-label="Fermer l’onglet depot"]');
    await app.waitFor(`return document.querySelector(${q(GRID)}) === null`);
    await openFromHome(app, 'depot');
    await app.waitFor(`return document.querySelector(${q(GRID + ' [role=row][aria-selected=true]')})?.textContent.includes('Correctif sur main')`);
    await app.waitFor(`return document.querySelector(${q(DETAILS)})?.textContent.includes('Correctif sur main')`);

    // A double click on the handle restores the default height and saves it.
    const again = { 'element-6066-11e4-a52e-4f735466cecf': await app.find('[role=separator][aria-label="Redimensionner le panneau du bas"]') };
    const click = [{ type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }];
    await pointer(app, [{ type: 'pointerMove', origin: again, x: 0, y: 0 }, ...click, ...click]);
    await app.waitFor('return document.querySelector(".bottom").style.height === "300px"');
    for (let n = 0; n < 30 && stored().bottomHeight !== 300; n++) await sleep(100);
    assert.equal(stored().bottomHeight, 300);
  } finally {
    await app.close();
  }
});

test('a stash picked in the sidebar shows in the right card and is applied from there', async () => {
  const dirs = isolatedHome();
  const { repo, git } = smallRepository(dirs);
  withIdentity(dirs);
  fs.writeFileSync(path.join(repo, 'brouillon.txt'), 'à garder\n');
  git('add', 'brouillon.txt');
  git('stash', 'push', '-q', '-m', 'essai de page');
  const app = await started(dirs);
  try {
    await openRepositoryTab(app, repo);
    await clickInView(app, await mark(app, `${SIDEBAR} button[title]`, 'essai de page'));
    await app.waitFor(`return document.querySelector(${q(DETAILS)})?.textContent.includes('essai de page')`);
    await app.waitFor(`return document.querySelector(${q(DETAILS)}).textContent.includes('Appliquer et retirer')`);
    await sleep(300);
    await app.screenshot('repository-stash');
    // Choosing a commit of the graph takes the card back from the stash.
    const row = await app.execute(`return [...document.querySelectorAll(${q(GRID + ' [role=row]')})].find((r) => r.textContent.includes('Premier commit')).textContent.trim()`);
    await app.click(await mark(app, `${GRID} [role=row]`, row));
    await app.waitFor(`return !document.querySelector(${q(DETAILS)}).textContent.includes('Appliquer et retirer')`);
    await clickInView(app, await mark(app, `${SIDEBAR} button[title]`, 'essai de page'));
    await app.waitFor(`return document.querySelector(${q(DETAILS)}).textContent.includes('Appliquer et retirer')`);
    await app.click(await mark(app, `${DETAILS} button`, 'Appliquer et retirer'));
    await app.waitFor(`return document.querySelector(${q(SIDEBAR)}).textContent.includes('Aucun stash.')`);
    assert.equal(git('stash', 'list'), '');
    assert.equal(fs.readFileSync(path.join(repo, 'brouillon.txt'), 'utf8'), 'à garder\n');
    // Gone from the list, the stash leaves the card to the commit.
    await app.waitFor(`return !document.querySelector(${q(DETAILS)}).textContent.includes('Appliquer et retirer')`);
  } finally {
    await app.close();
  }
});

test('the page at its usual and at its smallest size, in both themes', async () => {
  const dirs = isolatedHome();
  const { repo } = smallRepository(dirs);
  fs.writeFileSync(path.join(repo, 'brouillon.txt'), 'à décrire\n');
  const app = await started(dirs);
  try {
    for (const theme of ['light', 'dark']) {
      await app.invoke('set_theme', { theme });
      await openRepositoryTab(app, repo);
      await app.waitFor(`return document.querySelector(${q(DETAILS)}) !== null`);
      for (const [width, height] of [[1280, 800], [900, 600]]) {
        await resizeWindow(app, width, height);
        await app.screenshot(`repository-page-${width}x${height}-${theme}`);
        await app.click('.changes-row');
        await app.waitFor(`return document.querySelector(${q(CHANGES)}) !== null`);
        await sleep(500);
        await app.screenshot(`repository-changes-${width}x${height}-${theme}`);
        await app.click(`${GRID} [role=row]`);
        await app.waitFor(`return document.querySelector(${q(DETAILS)}) !== null`);
      }
      await resizeWindow(app, 1280, 800);
    }
  } finally {
    await app.close();
  }
});

test('a tab shown before comes back at once: its first showing enters, its return does not', async () => {
  const dirs = isolatedHome();
  const { repo } = smallRepository(dirs);
  const app = await started(dirs);
  // Whether the page and the graph's rows have an entrance, as the window styles them.
  const entrances = () => app.execute(`const rows = document.querySelector(${q(GRID + ' .rows')});
    return rows && [document.querySelector('.page-area > .page'), rows].map((e) => getComputedStyle(e).animationName !== 'none');`);
  try {
    await openRepositoryTab(app, repo);
    await app.waitFor(`return document.querySelector(${q(GRID + ' [role=row]')}) !== null`);
    assert.deepEqual(await entrances(), [true, true]);

    await app.click('nav.rail .items li:first-child button');
    await app.waitFor(`return document.querySelector(${q(GRID)}) === null && document.querySelector('[role=listitem] .open') !== null`);
    await app.click('.tab-bar .open');
    await app.waitFor(`return document.querySelector(${q(GRID + ' [role=row]')}) !== null`);
    assert.deepEqual(await entrances(), [false, false]);
  } finally {
    await app.close();
  }
});
