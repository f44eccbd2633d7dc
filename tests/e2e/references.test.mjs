import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import {
  chord, clickInView, confirmNatively, doubleClick, isolatedHome, keys, markNamed as mark, openRepositoryTab, pointer, press,
  GIT_WORK_MS, sleep, startApp, waitLimit,
} from './harness.mjs';
import { smallRepository } from './repos.mjs';

const SIDEBAR = "nav[aria-label='Branches, tags et stashs']";

async function openInTab(app, repo) {
  await openRepositoryTab(app, repo);
  await app.waitFor(`return document.querySelector("${SIDEBAR}") !== null`);
}

const sidebarButton = (app, name) => mark(app, `${SIDEBAR} button`, name);
const menuItem = (app, name) => mark(app, '[role=menu] button', name);
const dialogButton = (app, name) => mark(app, '[role=dialog] button', name);

const rightClick = (app, element) => pointer(app, element, press(2));

// Runs the palette's first command that the words find.
async function fromPalette(app, words) {
  await chord(app, '\uE009', 'k');
  await app.waitFor('return document.querySelector("[role=dialog] input, [role=combobox]") !== null');
  await keys(app, ...words);
  await sleep(300);
  await keys(app, '\uE007');
}

const branches = (git) => git('for-each-ref', '--format=%(refname:short)', 'refs/heads').split('\n').filter(Boolean);

test('branches, a stash and a worktree are managed from the references sidebar', async () => {
  const dirs = isolatedHome();
  const { repo, git } = smallRepository(dirs);
  const app = await startApp({ dirs });
  try {
    await app.waitFor('return document.visibilityState === "visible"', 15000);
    await openInTab(app, repo);
    await app.waitFor(`return document.querySelector("${SIDEBAR} [aria-current=true]")?.textContent.trim() === 'main'`);

    // A new branch from main's menu, switched to on creation.
    await clickInView(app, await sidebarButton(app, 'Actions de la branche main'));
    await clickInView(app, await menuItem(app, 'Nouvelle branche à partir d’ici…'));
    await app.waitFor('return document.activeElement?.id?.endsWith("-name")');
    await app.type('[role=dialog] input[type=text]', 'nouvelle');
    await clickInView(app, await dialogButton(app, 'Créer la branche'));
    await app.waitFor(`return document.querySelector("${SIDEBAR} [aria-current=true]")?.textContent.trim() === 'nouvelle'`);
    assert.equal(git('branch', '--show-current'), 'nouvelle');
    assert.equal(git('rev-parse', 'nouvelle'), git('rev-parse', 'main'));

    // Back to main with a double-click.
    await doubleClick(app, await mark(app, `${SIDEBAR} button[title]`, 'main'));
    await app.waitFor(`return document.querySelector("${SIDEBAR} [aria-current=true]")?.textContent.trim() === 'main'`);
    assert.equal(git('branch', '--show-current'), 'main');

    // Renamed from its context menu: the field holds the old name, selected, so typing replaces it.
    await rightClick(app, await mark(app, `${SIDEBAR} button[title]`, 'nouvelle'));
    await clickInView(app, await menuItem(app, 'Renommer…'));
    await app.waitFor('return document.querySelector("[role=dialog] input[type=text]")?.value === "nouvelle"');
    await keys(app, ...'renommee', '\uE007');
    await app.waitFor(`return [...document.querySelectorAll("${SIDEBAR} button[title]")].some((b) => b.textContent.trim() === 'renommee')`);
    assert.deepEqual(branches(git), ['essai', 'fonction', 'main', 'renommee']);

    // Deleting an unmerged branch asks twice.
    await clickInView(app, await sidebarButton(app, 'Actions de la branche essai'));
    await clickInView(app, await menuItem(app, 'Supprimer…'));
    await confirmNatively('Supprimer cette branche ?');
    await confirmNatively('Cette branche n’a pas été fusionnée');
    await app.waitFor(`return ![...document.querySelectorAll("${SIDEBAR} button[title]")].some((b) => b.textContent.trim() === 'essai')`);
    assert.deepEqual(branches(git), ['fonction', 'main', 'renommee']);

    // A stash from the palette, with the untracked file it holds by default.
    fs.writeFileSync(path.join(repo, 'brouillon.txt'), 'à garder\n');
    // The watcher's event and the re-read it brings tell the page that there are changes.
    await sleep(2500);
    await fromPalette(app, 'Mettre de côté');
    await app.waitFor('return document.querySelector("[role=dialog] textarea") !== null');
    await app.type('[role=dialog] textarea', 'brouillon de la page');
    await clickInView(app, await dialogButton(app, 'Mettre de côté'));
    await app.waitFor(`return [...document.querySelectorAll("${SIDEBAR} button[title]")].some((b) => b.textContent.trim() === 'brouillon de la page')`);
    assert.equal(git('stash', 'list', '--format=%gs'), 'On main: brouillon de la page');
    assert.equal(fs.existsSync(path.join(repo, 'brouillon.txt')), false);
    await app.screenshot('references-light');

    // Popped back from its menu.
    await clickInView(app, await sidebarButton(app, 'Actions du stash brouillon de la page'));
    await clickInView(app, await menuItem(app, 'Appliquer et retirer'));
    await app.waitFor(`return document.querySelector("${SIDEBAR}").textContent.includes('Aucun stash.')`);
    assert.equal(git('stash', 'list'), '');
    assert.equal(fs.readFileSync(path.join(repo, 'brouillon.txt'), 'utf8'), 'à garder\n');

    // A worktree on a new branch, in the folder proposed beside the repository.
    await clickInView(app, `${SIDEBAR} section[aria-label=Worktrees] button[aria-expanded=false]`);
    await sleep(400);
    await clickInView(app, await sidebarButton(app, 'Ajouter un worktree'));
    await app.waitFor('return document.activeElement?.id?.endsWith("-name")');
    await keys(app, ...'piste/rapide');
    const folder = `${repo}-piste-rapide`;
    await app.waitFor(`return document.querySelector("[role=dialog] input.mono")?.value === ${JSON.stringify(folder)}`);
    await app.screenshot('references-worktree-dialog-light');
    await clickInView(app, await dialogButton(app, 'Ajouter le worktree'));
    await app.waitFor(`return document.querySelector("${SIDEBAR} [title=${JSON.stringify(folder).replace(/"/g, "'")}]") !== null`);
    const listed = git('worktree', 'list', '--porcelain');
    assert.ok(listed.includes(`worktree ${folder}\n`) && listed.includes('branch refs/heads/piste/rapide'), listed);

    // A remote added from the sidebar, with the suggested name, then a tag sent to it.
    const bare = path.join(dirs.root, 'distant.git');
    execFileSync('git', ['init', '-q', '--bare', bare]);
    await clickInView(app, await sidebarButton(app, 'Ajouter un dépôt distant'));
    await app.waitFor('return document.querySelector("[role=dialog] input[type=text]")?.value === "origin"');
    // Typed as a path relative to the repository (the driver loses the shift of capitals, and the
    // temporary folder's name has some).
    await app.type('[role=dialog] input[placeholder^="https"]', '../distant.git');
    await clickInView(app, await dialogButton(app, 'Ajouter'));
    await app.waitFor('return document.querySelector("[role=dialog]") === null');
    assert.equal(git('remote', 'get-url', 'origin'), '../distant.git');
    await app.waitFor(`return [...document.querySelectorAll("${SIDEBAR} button")].some((b) => b.textContent.trim().startsWith('origin'))`);
    await rightClick(app, await mark(app, `${SIDEBAR} button[title]`, 'v1.0'));
    await clickInView(app, await menuItem(app, 'Envoyer vers origin'));
    for (const end = Date.now() + waitLimit(GIT_WORK_MS); Date.now() < end && !execFileSync('git', ['-C', bare, 'tag'], { encoding: 'utf8' }).includes('v1.0');) await sleep(100);
    assert.equal(execFileSync('git', ['-C', bare, 'rev-parse', 'v1.0'], { encoding: 'utf8' }).trim(), git('rev-parse', 'v1.0'));

    await app.execute('document.documentElement.dataset.theme = "dark";');
    await rightClick(app, await mark(app, `${SIDEBAR} button[title]`, 'fonction'));
    await app.waitFor('return document.querySelector("[role=menu]") !== null');
    await sleep(300);
    await app.screenshot('references-dark');
    await clickInView(app, await menuItem(app, 'Nouvelle branche à partir d’ici…'));
    await app.waitFor('return document.activeElement?.id?.endsWith("-name")');
    await keys(app, ...'a b');
    await sleep(300);
    await app.screenshot('references-dialog-dark');
    await keys(app, '\uE00C');
    await app.waitFor('return document.querySelector("[role=dialog]") === null');

    // A double-click opens the other worktree as a repository of its own.
    await doubleClick(app, `${SIDEBAR} [title=${JSON.stringify(folder).replace(/"/g, "'")}]`);
    await app.waitFor(`return [...document.querySelectorAll('.tab-bar [role=tab], .tab-bar button')]
      .some((tab) => tab.textContent.includes('depot-piste-rapide'))`);
    const workspace = await app.invoke('get_workspace');
    assert.ok(workspace.value.repositories.some((r) => r.path === folder), JSON.stringify(workspace));
  } finally {
    await app.close();
  }
});

// Whether the dialog and each of its parts lie whole inside the window, with nothing cut or
// scrolled sideways; answers what does not, for the failure message.
const DIALOG_FITS = `const panel = document.querySelector('[role=dialog]');
  const box = panel.getBoundingClientRect();
  const wrong = [];
  if (panel.scrollWidth > panel.clientWidth || panel.scrollHeight > panel.clientHeight) wrong.push('panel scrolls');
  if (box.left < 0 || box.top < 0 || box.right > innerWidth || box.bottom > innerHeight) wrong.push('panel outside the window');
  for (const part of panel.querySelectorAll('h2, .subtitle, label, input, button')) {
    const r = part.getBoundingClientRect();
    if (r.left < box.left || r.right > box.right + 0.5 || r.bottom > box.bottom + 0.5) wrong.push(part.textContent.trim() || part.outerHTML.slice(0, 60));
    if (part.scrollWidth > part.clientWidth + 0.5 || part.scrollHeight > part.clientHeight + 0.5) wrong.push('cut: ' + (part.textContent.trim() || part.outerHTML.slice(0, 60)));
  }
  return wrong;`;

test('the LFS tracking dialog fits the window at every size down to the smallest, and tracks the pattern', async () => {
  const dirs = isolatedHome();
  const { repo, git } = smallRepository(dirs);
  const app = await startApp({ dirs });
  try {
    await app.waitFor('return document.visibilityState === "visible"', 15000);
    await openInTab(app, repo);
    await fromPalette(app, 'Suivre des fichiers');
    await app.waitFor('return document.querySelector("[role=dialog] input.mono") !== null');
    assert.equal(await app.execute('return document.querySelector("[role=dialog] h2").textContent'), 'Suivre des fichiers avec Git LFS');
    for (const [width, height] of [[1600, 1000], [1280, 800], [900, 600]]) {
      await app.wd('POST', `/session/${app.id}/window/rect`, { width, height });
      await app.waitFor(`return window.outerWidth === ${width} && window.outerHeight === ${height}`);
      await sleep(400);
      assert.deepEqual(await app.execute(DIALOG_FITS), [], `${width}×${height}`);
      await app.screenshot(`references-lfs-dialog-${width}x${height}`);
    }
    await app.type('[role=dialog] input.mono', '*.psd');
    await clickInView(app, await dialogButton(app, 'Suivre'));
    await app.waitForGit('return document.querySelector("[role=dialog]") === null');
    assert.match(fs.readFileSync(path.join(repo, '.gitattributes'), 'utf8'), /^\*\.psd filter=lfs diff=lfs merge=lfs -text$/m);
    assert.equal(git('check-attr', 'filter', 'dessin.psd'), 'dessin.psd: filter: lfs');
  } finally {
    await app.close();
  }
});

test('a branch whose remote branch a fetch brought is followed and pushed, not published anew', async () => {
  const dirs = isolatedHome();
  const { repo, git } = smallRepository(dirs);
  const bare = path.join(dirs.root, 'distant.git');
  execFileSync('git', ['clone', '-q', '--bare', repo, bare]);
  git('remote', 'add', 'origin', bare);
  git('commit', '-q', '--allow-empty', '-m', 'Travail local');
  const app = await startApp({ dirs });
  try {
    await app.waitFor('return document.visibilityState === "visible"', 15000);
    await openInTab(app, repo);
    const TRANSFERS = '[aria-label="Échanges avec les dépôts distants"] button';
    const STRIP = (text) => `return document.querySelector('.transfer-strip')?.textContent.includes(${JSON.stringify(text)})`;
    await app.waitFor(`return [...document.querySelectorAll(${JSON.stringify(TRANSFERS)})].some((b) => b.textContent.trim() === 'Fetch' && !b.disabled)`);
    await app.click(await mark(app, TRANSFERS, 'Fetch'));
    await app.waitForGit(STRIP('Changements récupérés'));
    assert.equal(git('rev-parse', 'origin/main'), git('rev-parse', 'main~1'));
    assert.throws(() => git('rev-parse', '--abbrev-ref', 'main@{upstream}'));

    await app.waitFor(`return document.querySelector(${JSON.stringify(TRANSFERS)} + '[title="Publier cette branche sur le dépôt distant"]') !== null`);
    await app.click(`${TRANSFERS}[title="Publier cette branche sur le dépôt distant"]`);
    await confirmNatively('Suivre la branche distante ?');
    await app.waitForGit(STRIP('Changements envoyés'));
    assert.equal(git('rev-parse', '--abbrev-ref', 'main@{upstream}'), 'origin/main');
    assert.equal(execFileSync('git', ['-C', bare, 'rev-parse', 'main'], { encoding: 'utf8' }).trim(), git('rev-parse', 'main'));
  } finally {
    await app.close();
  }
});
