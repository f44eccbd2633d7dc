import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { confirmNatively, doubleClick, isolatedHome, mark, openRepositoryTab, rightClick, sleep, startApp } from './harness.mjs';

const GRID = "[role=grid][aria-label='Historique des commits']";
const CONFLICTED_ROW = `aside[aria-label='Modifications en cours'] [data-nav="file"][data-side="unstaged"][data-path="notes.txt"]`;

// A base commit, two commits that change the same line, and one that adds a file.
function historyRepository(dirs) {
  const repo = path.join(dirs.root, 'histoire');
  fs.mkdirSync(repo);
  let minute = 0;
  const git = (...args) => {
    minute += 1;
    const date = `2024-05-02T10:${String(minute).padStart(2, '0')}:00Z`;
    return execFileSync('git', ['-C', repo, ...args], {
      encoding: 'utf8',
      env: {
        ...process.env, HOME: dirs.home, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null',
        GIT_AUTHOR_DATE: date, GIT_COMMITTER_DATE: date,
      },
    });
  };
  const write = (file, text) => fs.writeFileSync(path.join(repo, file), text);
  git('init', '-q', '-b', 'main');
  git('config', 'user.name', 'Élise Martin');
  git('config', 'user.email', 'e@x.invalid');
  write('notes.txt', 'un\ndeux\ntrois\nquatre\ncinq\nsix\nsept\nhuit\nneuf\ndix\n');
  git('add', '.');
  git('commit', '-q', '-m', 'Premier commit');
  write('notes.txt', 'un\ndeux A\ntrois\nquatre\ncinq\nsix\nsept\nhuit\nneuf\ndix\n');
  git('commit', '-q', '-am', 'Ajoute A');
  write('notes.txt', 'un\ndeux B\ntrois\nquatre\ncinq\nsix\nsept\nhuit\nneuf\ndix\n');
  git('commit', '-q', '-am', 'Remplace par B');
  write('guide.txt', 'Le guide.\n');
  git('add', '.');
  git('commit', '-q', '-m', 'Ajoute le guide');
  // A side branch with a commit to take over.
  git('checkout', '-q', '-b', 'autre', 'HEAD~3');
  write('autre.txt', 'À part.\n');
  git('add', '.');
  git('commit', '-q', '-m', 'Ajoute un fichier à part');
  git('checkout', '-q', 'main');
  return { repo, git };
}

// Opens the commit menu of the row whose message holds `subject` and chooses `item`.
async function commitMenu(app, subject, item, screenshot = null) {
  await rightClick(app, await mark(app, `${GRID} [data-row-index]`, subject));
  await app.waitFor('return document.querySelector("[role=menu]") !== null');
  if (screenshot) {
    await sleep(200);
    await app.screenshot(screenshot);
  }
  await app.click(await mark(app, '[role=menu] [role=menuitem]', item));
}

// Chooses an action in the editor's selector of the row `subject`, from the keyboard: the
// selector starts on "Garder" and the arrow moves down the list.
const ACTIONS = ['Garder', 'Modifier le message', 'Fusionner au précédent', 'Fusionner, sans son message', 'Retirer'];
async function chooseAction(app, subject, label) {
  const select = `select[aria-label=${JSON.stringify(`Action pour ${subject}`)}]`;
  await app.type(select, '\uE015'.repeat(ACTIONS.indexOf(label)));
  await app.waitFor(`return document.querySelector(${JSON.stringify(select)}).selectedOptions[0]?.textContent === ${JSON.stringify(label)}`);
}

const button = (label) => `button[data-e2e-button=${JSON.stringify(label)}]`;
// Marks buttons by their text so that they can be found by it.
async function markButton(app, label) {
  await app.waitFor(`const found = [...document.querySelectorAll('button')].filter((b) => b.textContent.trim() === ${JSON.stringify(label)});
    found.forEach((b) => b.setAttribute('data-e2e-button', ${JSON.stringify(label)}));
    return found.length > 0;`);
  return button(label);
}

const isDisabled = (app, label) =>
  app.execute(`return [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === ${JSON.stringify(label)})?.disabled ?? null`);

// The page's failure banner, or any alert line of the conflict panel.
const failureText = (app) =>
  app.execute('return [...document.querySelectorAll("[role=alert]")].map((e) => e.textContent).join(" ") || null');

test('an interactive rebase rewords one commit and squashes the next into it', async () => {
  const dirs = isolatedHome();
  const { repo, git } = historyRepository(dirs);
  const app = await startApp({ dirs });
  try {
    await app.waitFor('return document.visibilityState === "visible"', 15000);
    await openRepositoryTab(app, repo);

    await commitMenu(app, 'Remplace par B', 'Rebase interactif à partir d’ici…', 'history-commit-menu');
    await app.waitFor('return document.querySelectorAll("[role=dialog] .plan .item").length === 2');
    assert.deepEqual(
      await app.execute('return [...document.querySelectorAll("[role=dialog] .plan .subject")].map((e) => e.textContent)'),
      ['Ajoute le guide', 'Remplace par B'],
    );
    assert.equal(await isDisabled(app, 'Lancer le rebase'), true);

    await chooseAction(app, 'Remplace par B', 'Modifier le message');
    const message = 'textarea[aria-label="Nouveau message de Remplace par B"]';
    await app.waitFor(`return document.querySelector(${JSON.stringify(message)}) !== null`);
    await app.execute(`document.querySelector(${JSON.stringify(message)}).select()`);
    await app.type(message, 'Passe la ligne deux à B');
    await chooseAction(app, 'Ajoute le guide', 'Fusionner au précédent');
    await sleep(300);
    await app.screenshot('history-rebase-editor');
    assert.equal(await isDisabled(app, 'Lancer le rebase'), false);
    await app.click(await markButton(app, 'Lancer le rebase'));

    await app.waitFor('return document.querySelector("[role=dialog]") === null');
    await app.waitForGit(`return [...document.querySelectorAll("${GRID} [data-row-index]")].some((r) => r.textContent.includes('Passe la ligne deux à B'))`);
    assert.deepEqual(git('log', '--format=%s').trim().split('\n'), ['Passe la ligne deux à B', 'Ajoute A', 'Premier commit']);
    // The squashed commit's change is in the reworded one, which keeps the message typed.
    assert.equal(git('log', '-1', '--format=%B').trim(), 'Passe la ligne deux à B');
    assert.equal(git('show', 'HEAD:guide.txt'), 'Le guide.\n');
    assert.equal(git('show', 'HEAD:notes.txt').split('\n')[1], 'deux B');
    assert.equal(git('status', '--porcelain'), '');
    assert.equal(await app.execute('return document.querySelector("[role=status] strong")?.textContent ?? null'), null);

    // HEAD's message, from its own menu: Enter in the summary submits.
    await commitMenu(app, 'Passe la ligne deux à B', 'Modifier le message…');
    await app.waitFor('const field = [...document.querySelectorAll("[role=dialog] label")].find((l) => l.textContent.includes("Résumé"))?.querySelector("input"); return field?.value === "Passe la ligne deux à B" && document.activeElement === field');
    assert.equal(await app.execute('return document.querySelector("[role=dialog]").textContent.includes("qui suit")'), false);
    await sleep(200);
    await app.screenshot('history-reword');
    await app.type('[role=dialog] input[type=text]', '\uE010' + '\uE003'.repeat(40) + 'Ligne deux : B\uE007');
    await app.waitFor('return document.querySelector("[role=dialog]") === null');
    await app.waitForGit(`return [...document.querySelectorAll("${GRID} [data-row-index]")].some((r) => r.textContent.includes('Ligne deux : B'))`);
    assert.deepEqual(git('log', '--format=%s').trim().split('\n'), ['Ligne deux : B', 'Ajoute A', 'Premier commit']);

    // The side branch's commit, taken over onto main.
    await commitMenu(app, 'Ajoute un fichier à part', 'Reprendre ce commit ici (cherry-pick)');
    await app.waitForGit('return document.querySelector(".transfer-strip.done .label")?.textContent === "Commit repris"');
    assert.deepEqual(git('log', '--format=%s', '-2').trim().split('\n'), ['Ajoute un fichier à part', 'Ligne deux : B']);
    assert.equal(git('show', 'HEAD:autre.txt'), 'À part.\n');
  } finally {
    await app.close();
  }
});

test('an interactive rebase that stops on a conflict shows the banner, the conflict is resolved and the rebase continued', async () => {
  const dirs = isolatedHome();
  const { repo, git } = historyRepository(dirs);
  const app = await startApp({ dirs });
  try {
    await app.waitFor('return document.visibilityState === "visible"', 15000);
    await openRepositoryTab(app, repo);

    // Dropping A leaves B's change without the line it replaces.
    await commitMenu(app, 'Ajoute A', 'Rebase interactif à partir d’ici…');
    await app.waitFor('return document.querySelectorAll("[role=dialog] .plan .item").length === 3');
    await chooseAction(app, 'Ajoute A', 'Retirer');
    await app.click(await markButton(app, 'Lancer le rebase'));

    await app.waitForGit('return document.querySelector("[role=status] strong")?.textContent === "Rebase en cours"');
    await sleep(300);
    await app.screenshot('history-banner');
    assert.equal(await failureText(app), null);
    assert.ok(fs.existsSync(path.join(repo, '.git', 'rebase-merge')));
    assert.equal(await isDisabled(app, 'Continuer'), true);
    assert.equal(
      await app.execute(`return [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Continuer').title`),
      'Résolvez d’abord les fichiers en conflit',
    );

    // The operation brought the changes forward; the conflicted file opens its conflict panel.
    // The base has "deux", the replayed commit "deux B".
    await app.click(CONFLICTED_ROW);
    const block = '[role=group][aria-label="Conflit 1"]';
    await app.waitFor(`return document.querySelector('${block}') !== null`);
    assert.deepEqual(
      await app.execute(`return [...document.querySelectorAll('${block} .column')].map((c) => [c.querySelector('.side-name').textContent, c.querySelector('.code').textContent])`),
      [['Version de la base', 'deux\n'], ['Votre commit', 'deux B\n']],
    );
    assert.equal(await app.execute('return document.querySelector(".conflict-panel .progress").textContent'), '1 conflit');
    await sleep(300);
    await app.screenshot('history-conflict-panel');

    // Opened again during the rebase, in the dark theme, the page shows the same.
    await app.invoke('set_theme', { theme: 'dark' });
    await app.execute('window.location.reload();');
    await sleep(500);
    await app.waitFor('return document.querySelector(".tab-bar .open") !== null');
    await app.click('.tab-bar .open');
    await app.waitFor('return document.querySelector("[role=status] strong")?.textContent === "Rebase en cours"');
    await app.click(CONFLICTED_ROW);
    await app.waitFor(`return document.querySelector('${block}') !== null`);
    await sleep(300);
    await app.screenshot('history-conflict-panel-dark');
    await app.click(`${block} .column.theirs button`);
    await app.waitFor('return document.querySelector(".conflict-panel .progress").textContent === "Conflit résolu"');
    await app.click(await markButton(app, 'Appliquer'));
    await app.waitFor(`return [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Continuer')?.disabled === false`);
    assert.equal(git('diff', '--name-only', '--diff-filter=U'), '');
    assert.equal(fs.readFileSync(path.join(repo, 'notes.txt'), 'utf8').split('\n')[1], 'deux B');

    await app.click(await markButton(app, 'Continuer'));
    await app.waitForGit('return document.querySelector("[role=status] strong") === null');
    assert.equal(fs.existsSync(path.join(repo, '.git', 'rebase-merge')), false);
    assert.deepEqual(git('log', '--format=%s').trim().split('\n'), ['Ajoute le guide', 'Remplace par B', 'Premier commit']);
    assert.equal(git('status', '--porcelain'), '');
    assert.equal(await failureText(app), null);
  } finally {
    await app.close();
  }
});

const BANNER_TITLE = '(document.querySelector("[role=status] strong")?.textContent ?? null)';

// Takes the version of HEAD for the conflicted notes.txt from its conflict panel.
async function keepOurs(app) {
  await app.click(CONFLICTED_ROW);
  await app.click(await markButton(app, 'Tout garder : votre version'));
  await app.waitForGit(`return [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Continuer' || b.textContent.trim() === 'Terminer la fusion')?.disabled === false`);
}

test('a revert resolved to nothing: Continue says to skip it, the abort or the skip takes that text away', async () => {
  const EMPTY = 'Ce commit ne change plus rien une fois les conflits résolus : passez-le avec « Passer ce commit », ou abandonnez l’opération.';
  const dirs = isolatedHome();
  const { repo, git } = historyRepository(dirs);
  const head = git('rev-parse', 'HEAD').trim();
  const app = await startApp({ dirs });
  try {
    await app.waitFor('return document.visibilityState === "visible"', 15000);
    await openRepositoryTab(app, repo);
    for (const [finish, confirmation] of [['Abandonner l’annulation', 'Abandonner l’annulation ?'], ['Passer ce commit', 'Passer ce commit ?']]) {
      // Undoing A conflicts with B, which changed the same line since; keeping HEAD's version
      // leaves the revert with nothing to commit.
      await commitMenu(app, 'Ajoute A', 'Annuler ce commit (revert)');
      await app.waitForGit(`return ${BANNER_TITLE} === "Annulation d’un commit en cours"`);
      assert.ok(fs.existsSync(path.join(repo, '.git', 'REVERT_HEAD')));
      await keepOurs(app);
      assert.equal(git('diff', '--name-only', '--diff-filter=U'), '');
      await app.click(await markButton(app, 'Continuer'));
      await app.waitForGit(`return document.querySelector(".failure [role=alert]")?.textContent.includes(${JSON.stringify(EMPTY)})`);
      assert.ok(fs.existsSync(path.join(repo, '.git', 'REVERT_HEAD')));
      assert.equal(git('rev-parse', 'HEAD').trim(), head);
      await sleep(300);
      await app.screenshot('history-empty-revert');

      await app.click(await markButton(app, finish));
      await confirmNatively(confirmation);
      await app.waitForGit(`return ${BANNER_TITLE} === null && document.querySelector(".failure") === null`);
      assert.equal(fs.existsSync(path.join(repo, '.git', 'REVERT_HEAD')), false);
      assert.equal(git('rev-parse', 'HEAD').trim(), head);
      assert.equal(git('status', '--porcelain'), '');
    }
  } finally {
    await app.close();
  }
});

// Every git command line the program runs lands in a log, on its way to the real git. Commits
// take two seconds more, so that a second click comes while the first one's is still running.
function recordingGit(dirs) {
  const bin = path.join(dirs.root, 'bin');
  const log = path.join(dirs.root, 'git.log');
  fs.mkdirSync(bin);
  fs.writeFileSync(path.join(bin, 'git'), `#!/bin/sh
printf '%s\\n' "$*" >> '${log}'
case "$*" in *"commit --no-edit"*) sleep 2 ;; esac
exec /usr/bin/git "$@"
`, { mode: 0o755 });
  return { env: { PATH: `${bin}:${process.env.PATH}` }, runs: () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n') : []) };
}

test('a merge stopped in a terminal: the rebase editor says so, and a double click finishes the merge once', async () => {
  const dirs = isolatedHome();
  const { repo, git } = historyRepository(dirs);
  // A rival of B's change to the same line, from A.
  git('checkout', '-q', '-b', 'rivale', 'HEAD~2');
  fs.writeFileSync(path.join(repo, 'notes.txt'), 'un\ndeux C\ntrois\nquatre\ncinq\nsix\nsept\nhuit\nneuf\ndix\n');
  git('commit', '-q', '-am', 'Remplace par C');
  git('checkout', '-q', 'main');
  const head = git('rev-parse', 'HEAD').trim();
  const recorder = recordingGit(dirs);
  const app = await startApp({ dirs, env: recorder.env });
  try {
    await app.waitFor('return document.visibilityState === "visible"', 15000);
    await openRepositoryTab(app, repo);

    // The editor is open when the merge starts elsewhere.
    await commitMenu(app, 'Ajoute A', 'Rebase interactif à partir d’ici…');
    await app.waitFor('return document.querySelectorAll("[role=dialog] .plan .item").length === 3');
    await chooseAction(app, 'Ajoute le guide', 'Retirer');
    assert.throws(() => git('merge', '-q', 'rivale'));
    assert.ok(fs.existsSync(path.join(repo, '.git', 'MERGE_HEAD')));
    await app.click(await markButton(app, 'Lancer le rebase'));
    await app.waitForGit(`return document.querySelector(".failure [role=alert]")?.textContent.includes("Une opération est déjà en cours dans ce dépôt : terminez-la ou annulez-la avec le bandeau en haut de la page, puis recommencez.")`);
    await app.waitForGit(`return ${BANNER_TITLE} === "Fusion en cours"`);
    assert.equal(git('rev-parse', 'HEAD').trim(), head);
    await app.click('.failure button');

    await keepOurs(app);
    const commitsBefore = recorder.runs().filter((line) => /\bcommit --no-edit\b/.test(line)).length;
    await doubleClick(app, await markButton(app, 'Terminer la fusion'));
    await app.waitForGit(`return ${BANNER_TITLE} === null`);
    await sleep(1000);
    assert.equal(recorder.runs().filter((line) => /\bcommit --no-edit\b/.test(line)).length - commitsBefore, 1);
    assert.equal(await failureText(app), null);
    assert.equal(fs.existsSync(path.join(repo, '.git', 'MERGE_HEAD')), false);
    assert.equal(fs.existsSync(path.join(repo, '.git', 'index.lock')), false);
    assert.equal(git('log', '-1', '--format=%P').trim(), `${head} ${git('rev-parse', 'rivale').trim()}`);
    assert.equal(git('status', '--porcelain'), '');
  } finally {
    await app.close();
  }
});
