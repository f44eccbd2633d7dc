import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { isolatedHome, mark, openRepositoryTab, sleep, startApp } from './harness.mjs';

// A short history with real content: a file edited, a large file, a rename.
function inspectedRepository(dirs) {
  const repo = path.join(dirs.root, 'inspecte');
  fs.mkdirSync(repo);
  let minute = 0;
  const git = (...args) => {
    minute += 1;
    const date = `2024-03-01T09:${String(minute).padStart(2, '0')}:00Z`;
    return execFileSync('git', ['-C', repo, ...args], {
      encoding: 'utf8',
      maxBuffer: 1 << 28,
      env: {
        ...process.env, HOME: dirs.home, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null',
        GIT_AUTHOR_NAME: 'Élise Martin', GIT_AUTHOR_EMAIL: 'e@x.invalid', GIT_COMMITTER_NAME: 'Élise Martin',
        GIT_COMMITTER_EMAIL: 'e@x.invalid', GIT_AUTHOR_DATE: date, GIT_COMMITTER_DATE: date,
      },
    });
  };
  const write = (file, text) => {
    fs.mkdirSync(path.dirname(path.join(repo, file)), { recursive: true });
    fs.writeFileSync(path.join(repo, file), text);
  };
  git('init', '-q', '-b', 'main');
  write('notes.txt', 'un\ndeux\ntrois\nquatre\ncinq\n');
  write('README.md', '# Dépôt\n\nQuelques notes.\n');
  git('add', '.');
  git('commit', '-q', '-m', 'Premier commit');
  write('grand.txt', Array.from({ length: 50000 }, (_, n) => `ligne ${n + 1}`).join('\n') + '\n');
  write('petit.txt', 'petit\n');
  git('add', '.');
  git('commit', '-q', '-m', 'Ajoute un grand fichier');
  write('notes.txt', 'un\nDeux, corrigé\ntrois\nquatre\ncinq\nsix <b>gras</b>\n');
  write('src/app.js', 'console.log("bonjour");\n');
  git('add', '.');
  git('commit', '-q', '-m', 'Corrige les notes', '-m', 'La deuxième ligne était fausse.');
  git('mv', 'README.md', 'GUIDE.md');
  git('commit', '-q', '-m', 'Renomme le guide');
  return { repo, git };
}

const heading = (app) =>
  app.execute('return document.querySelector("aside[aria-label=\'Détails du commit\'] h2")?.textContent ?? null');

async function waitForHeading(app, subject) {
  await app.waitFor(`return document.querySelector("aside[aria-label='Détails du commit'] h2")?.textContent === ${JSON.stringify(subject)}`);
}

const fileButtons = (app) =>
  app.execute(`return [...document.querySelectorAll("aside[aria-label='Détails du commit'] button.file")]
    .map((b) => b.querySelector('.status').textContent + ' ' + b.title)`);

const textsOf = (app, css) => app.execute(`return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)`, [css]);

test('a commit picked in the graph shows its details, a file’s diff and its blame', async () => {
  const dirs = isolatedHome();
  const { repo, git } = inspectedRepository(dirs);
  const app = await startApp({ dirs });
  try {
    await app.waitFor('return document.visibilityState === "visible"', 15000);
    await openRepositoryTab(app, repo);

    // The newest commit is selected when the graph opens.
    await waitForHeading(app, 'Renomme le guide');
    assert.deepEqual(await fileButtons(app), ['R README.md → GUIDE.md']);

    await app.click(await mark(app, '[role=grid] [data-row-index]', 'Corrige les notes'));
    await waitForHeading(app, 'Corrige les notes');
    const id = git('rev-parse', 'HEAD~1').trim();
    const expected = git('show', '--name-status', '--format=', id).trim().split('\n')
      .map((line) => line.replace('\t', ' '));
    assert.deepEqual(await fileButtons(app), expected);
    const details = await app.execute('return document.querySelector("aside[aria-label=\'Détails du commit\']").innerText');
    assert.ok(details.includes('La deuxième ligne était fausse.'), details);
    assert.ok(details.includes(id.slice(0, 7)), details);

    // The first file's diff is shown; then the user picks notes.txt.
    await app.click(await mark(app, "aside[aria-label='Détails du commit'] button.file", 'notes.txt'));
    await app.waitFor(`return document.querySelector("section[aria-label='Différences du fichier sélectionné'] .name")?.textContent === 'notes.txt'
      && document.querySelectorAll('.diff-view .diff-added').length > 0`);
    const patch = git('show', '--format=', id, '--', 'notes.txt').split('\n');
    const added = patch.filter((l) => l.startsWith('+') && !l.startsWith('+++')).map((l) => l.slice(1));
    const removed = patch.filter((l) => l.startsWith('-') && !l.startsWith('---')).map((l) => l.slice(1));
    assert.deepEqual(await textsOf(app, '.diff-view .diff-added'), added);
    assert.deepEqual(await textsOf(app, '.diff-view .diff-removed'), removed);
    assert.equal(await app.execute('return document.querySelector(".diff-view .cm-content b")'), null);
    await sleep(300);
    await app.screenshot('commit-diff-light');

    // Blame: one mark per run of lines from one commit, in file order.
    await app.click('section[aria-label=\'Différences du fichier sélectionné\'] .blame-button');
    await app.waitFor('return document.querySelectorAll(".blame-view .origin").length > 0');
    const porcelain = git('blame', '--porcelain', id, '--', 'notes.txt').split('\n');
    const lineCommits = porcelain.filter((l) => /^[0-9a-f]{40} \d+ \d+/.test(l)).map((l) => l.slice(0, 7));
    const runs = lineCommits.filter((c, n) => n === 0 || c !== lineCommits[n - 1]);
    assert.deepEqual(await textsOf(app, '.blame-view .origin-id'), runs);
    assert.equal((await textsOf(app, '.blame-view .cm-line')).join('\n'), fs.readFileSync(path.join(repo, 'notes.txt'), 'utf8').trimEnd());
    await sleep(300);
    await app.screenshot('commit-blame-light');

    // A press on an origin shows that commit in the graph.
    const first = git('rev-parse', 'HEAD~3').trim().slice(0, 7);
    await app.click(await mark(app, '.blame-view .origin-gutter .cm-gutterElement', first));
    await waitForHeading(app, 'Premier commit');
    assert.equal(await app.execute('return document.querySelector(".blame-view")'), null, 'another commit shows the diff');

    // Back to the blamed commit (once the graph has scrolled to the revealed one): the blame returns.
    await sleep(500);
    await app.click(await mark(app, '[role=grid] [data-row-index]', 'Corrige les notes'));
    await waitForHeading(app, 'Corrige les notes');
    await app.waitFor('return document.querySelectorAll(".blame-view .origin").length > 0');

    // The same in the dark theme.
    await app.invoke('set_theme', { theme: 'dark' });
    await app.execute('window.location.reload();');
    await sleep(500);
    await app.waitFor('return document.querySelector(".tab-bar .open") !== null');
    await app.click('.tab-bar .open');
    await waitForHeading(app, 'Renomme le guide');
    await app.click(await mark(app, '[role=grid] [data-row-index]', 'Corrige les notes'));
    await waitForHeading(app, 'Corrige les notes');
    await app.click(await mark(app, "aside[aria-label='Détails du commit'] button.file", 'notes.txt'));
    await app.waitFor('return document.querySelectorAll(".diff-view .diff-added").length > 0');
    await sleep(300);
    await app.screenshot('commit-diff-dark');
    await app.click('section[aria-label=\'Différences du fichier sélectionné\'] .blame-button');
    await app.waitFor('return document.querySelectorAll(".blame-view .origin").length > 0');
    await sleep(300);
    await app.screenshot('commit-blame-dark');
    assert.ok(await heading(app));
  } finally {
    await app.close();
  }
});

test('a 50 000-line diff opens and scrolls in the diff view', async () => {
  const dirs = isolatedHome();
  const { repo } = inspectedRepository(dirs);
  const app = await startApp({ dirs });
  try {
    await app.waitFor('return document.visibilityState === "visible"', 15000);
    await openRepositoryTab(app, repo);
    await app.click(await mark(app, '[role=grid] [data-row-index]', 'Ajoute un grand fichier'));
    await waitForHeading(app, 'Ajoute un grand fichier');
    await app.waitFor(`return document.querySelector("section[aria-label='Différences du fichier sélectionné'] .name")?.textContent === 'grand.txt'
      && document.querySelector('.diff-view .diff-added') !== null`, 20000);

    // The diff is now answered from memory: what a press on its file measures is the view.
    await app.click(await mark(app, "aside[aria-label='Détails du commit'] button.file", 'petit.txt'));
    await app.waitFor(`return document.querySelector("section[aria-label='Différences du fichier sélectionné'] .name")?.textContent === 'petit.txt'`);
    const openMs = await app.executeAsync(`
      const button = [...document.querySelectorAll("aside[aria-label='Détails du commit'] button.file")]
        .find((b) => b.title === 'grand.txt');
      const start = performance.now();
      button.click();
      const check = () => {
        const lines = document.querySelectorAll('.diff-view .cm-line');
        if (lines.length > 0 && lines.length < 1000 && document.querySelector('.diff-view .cm-line:nth-child(2)')?.textContent === 'ligne 1') {
          requestAnimationFrame(() => done(performance.now() - start));
        } else requestAnimationFrame(check);
      };
      check();`);
    // Frame times while the view scrolls by a steady step each frame, as a wheel or a dragged thumb
    // would, next to the same scroll of a plain block of 50 000 lines on this machine.
    const scrollFrames = (selector, step) => app.executeAsync(`
      const scroller = document.querySelector(arguments[0]);
      scroller.scrollTop = 0;
      const deltas = [];
      let last = performance.now();
      let count = 0;
      const tick = (now) => {
        deltas.push(now - last);
        last = now;
        scroller.scrollTop += arguments[1];
        if (++count < 150) requestAnimationFrame(tick);
        else done(deltas.slice(2).sort((a, b) => a - b));
      };
      requestAnimationFrame(tick);`, [selector, step]);
    const report = (frames) => {
      const over = frames.filter((d) => d > 17).length;
      return `median ${frames[Math.floor(frames.length / 2)].toFixed(1)} ms, worst ${frames[frames.length - 1].toFixed(1)} ms, ${over}/${frames.length} over 17 ms`;
    };
    const lines = await app.execute('return document.querySelector(".diff-view .cm-scroller").scrollHeight / 22');
    assert.ok(lines > 50000, `${lines} lines of 22 px`);
    await app.execute(`
      const box = document.createElement('pre');
      box.id = 'plain-lines';
      box.style.cssText = 'position:fixed;left:0;top:0;width:600px;height:300px;overflow:auto;margin:0;line-height:22px;opacity:0.01';
      box.textContent = Array.from({ length: 50002 }, (_, n) => 'ligne ' + n).join('\\n');
      document.body.append(box);`);
    for (const step of [120, 600]) {
      const view = await scrollFrames('.diff-view .cm-scroller', step);
      const plain = await scrollFrames('#plain-lines', step);
      console.log(`50 000-line diff, ${step} px a frame: diff view ${report(view)}; plain block ${report(plain)}`);
    }
    await app.execute('document.getElementById("plain-lines").remove()');
    console.log(`50 000-line diff: view ready ${openMs.toFixed(0)} ms after its answer`);
    await app.screenshot('commit-diff-large');
  } finally {
    await app.close();
  }
});
