import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { isolatedHome, sleep, startApp } from './harness.mjs';

function repository(dirs, name) {
  const repo = path.join(dirs.root, name);
  fs.mkdirSync(repo, { recursive: true });
  const git = (...args) =>
    execFileSync('git', ['-C', repo, ...args], {
      env: { ...process.env, HOME: dirs.home, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null' },
    });
  git('init', '-q', '-b', 'main');
  git('-c', 'user.name=T', '-c', 'user.email=t@t.invalid', 'commit', '-q', '--allow-empty', '-m', `Début de ${name}`);
  return fs.realpathSync(repo);
}

const rowNames = (app) =>
  app.execute(`return [...document.querySelectorAll('.home [role="listitem"] .name')].map((e) => e.textContent);`);

test('the home page lists, searches, customises and removes repositories', async () => {
  const dirs = isolatedHome();
  const alpha = repository(dirs, 'alpha');
  const beta = repository(dirs, 'beta');
  const others = ['gamma', 'delta', 'epsilon', 'zeta', 'eta', 'theta', 'iota', 'kappa'].map((name) =>
    repository(dirs, name),
  );
  const app = await startApp({ dirs });
  try {
    await app.waitFor("return document.querySelector('.home') !== null");
    for (const folder of [alpha, beta, ...others]) {
      assert.ok((await app.invoke('add_existing_repository', { path: folder })).value);
    }
    // Back to the home page, which reads the list again.
    await app.execute(`[...document.querySelectorAll('nav[aria-label="Navigation"] button')]
      .find((button) => button.textContent.trim() === 'Accueil').click();`);
    await app.waitFor(`return document.querySelectorAll('.home [role="listitem"]').length === 10`);
    assert.deepEqual((await rowNames(app)).slice(0, 3), ['alpha', 'beta', 'gamma']);
    await app.waitFor('return document.fonts.status === "loaded"');
    await sleep(800);
    for (const theme of ['light', 'dark']) {
      await app.execute('document.documentElement.dataset.theme = arguments[0];', [theme]);
      await sleep(400);
      await app.screenshot(`home-${theme}`);
    }

    await app.type('input[type="search"]', 'ALPHA');
    await app.waitFor(`return document.querySelectorAll('.home [role="listitem"]').length === 1`);
    assert.deepEqual(await rowNames(app), ['alpha']);

    await app.click('button[aria-label="Actions pour alpha"]');
    await app.waitFor(`return document.querySelector('[role="menu"]') !== null`);
    await app.execute(`[...document.querySelectorAll('[role="menuitem"]')]
      .find((item) => item.textContent.includes('Personnaliser')).click();`);
    await app.waitFor(`return document.querySelector('[role="dialog"][aria-labelledby="customize-title"]') !== null`);
    assert.equal(await app.execute('return document.activeElement.id;'), 'customize-name');
    await app.type('#customize-name', 'Mon alpha');
    // The native file chooser is answered from the keyboard, as a user would.
    const png = path.join(dirs.root, 'icone.png');
    execFileSync('/usr/bin/convert', ['-size', '300x150', 'xc:#3366cc', png]);
    await app.execute(`[...document.querySelectorAll('button')]
      .find((button) => button.textContent.includes('Importer une image')).click();`);
    await sleep(1500);
    execFileSync('xdotool', ['key', '--clearmodifiers', 'ctrl+l']);
    await sleep(300);
    execFileSync('xdotool', ['type', '--delay', '20', png]);
    await sleep(300);
    execFileSync('xdotool', ['key', 'Return']);
    await app.waitFor(`return document.querySelectorAll('[role="radio"]').length === 19`, 15000);
    const imported = await app.execute(
      `return document.querySelector('[role="radio"][aria-checked="true"]')?.getAttribute('aria-label');`);
    assert.equal(imported, 'Image importée');
    await app.click('[role="radio"][aria-label="Fusée"]');
    await sleep(400);
    for (const theme of ['light', 'dark']) {
      await app.execute('document.documentElement.dataset.theme = arguments[0];', [theme]);
      await sleep(400);
      await app.screenshot(`customize-${theme}`);
    }
    await app.click('button[type="submit"]');
    await app.waitFor(`return document.querySelector('[aria-labelledby="customize-title"]') === null`);
    const saved = (await app.invoke('get_workspace')).value.repositories.find((r) => r.path === alpha);
    assert.equal(saved.displayName, 'Mon alpha');
    assert.deepEqual(saved.icon, { kind: 'builtin', name: 'rocket' });
    const file = JSON.parse(fs.readFileSync(path.join(dirs.app, 'workspace.json'), 'utf8'));
    assert.deepEqual(file.appearances[alpha], { displayName: 'Mon alpha', icon: { kind: 'builtin', name: 'rocket' } });
    await app.waitFor(`return [...document.querySelectorAll('.home .name')].some((e) => e.textContent === 'Mon alpha')`);

    // Removing from the row menu: no confirmation, the row goes.
    await app.execute(`const field = document.querySelector('input[type="search"]');
      field.value = ''; field.dispatchEvent(new Event('input', { bubbles: true }));`);
    await app.waitFor(`return document.querySelectorAll('.home [role="listitem"]').length === 10`);
    await app.click('button[aria-label="Actions pour beta"]');
    await app.waitFor(`return document.querySelector('[role="menu"]') !== null`);
    await app.execute(`[...document.querySelectorAll('[role="menuitem"]')]
      .find((item) => item.textContent.includes('Retirer')).click();`);
    await app.waitFor(`return document.querySelectorAll('.home [role="listitem"]').length === 9`);
    const left = (await app.invoke('get_workspace')).value.repositories.map((r) => r.path);
    assert.deepEqual(left, [alpha, ...others]);
  } finally {
    await app.close();
  }
});

test('a repository cloned by address from the home page appears in the list', async () => {
  const dirs = isolatedHome();
  const origin = repository(dirs, 'origine');
  const bare = path.join(dirs.root, 'partage.git');
  execFileSync('git', ['clone', '-q', '--bare', origin, bare]);
  const parent = path.join(dirs.root, 'copies');
  fs.mkdirSync(parent);
  const app = await startApp({ dirs });
  try {
    await app.waitFor("return document.querySelector('.home') !== null");
    await app.execute(`[...document.querySelectorAll('.home button')]
      .find((button) => button.textContent.includes('Cloner un dépôt')).click();`);
    await app.waitFor(`return document.querySelector('[aria-labelledby="clone-title"]') !== null`);
    await app.waitFor(`return document.activeElement?.placeholder === 'https://… ou git@…'`);
    await app.type('input[placeholder="https://… ou git@…"]', `file://${bare}`);
    await app.type('#clone-parent', parent);
    await app.waitFor(`return [...document.querySelectorAll('input')].some((i) => i.value === 'partage')`);
    await sleep(300);
    await app.screenshot('clone-dialog');
    await app.click('[aria-labelledby="clone-title"] button[type="submit"]');
    await app.waitForGit(`return document.querySelector('[aria-labelledby="clone-title"]') === null`);
    const cloned = path.join(parent, 'partage');
    const log = execFileSync('git', ['-C', cloned, 'log', '--format=%s'], { encoding: 'utf8' });
    assert.equal(log.trim(), 'Début de origine');
    const listed = (await app.invoke('get_workspace')).value.repositories.map((r) => r.path);
    assert.deepEqual(listed, [fs.realpathSync(cloned)]);
  } finally {
    await app.close();
  }
});
