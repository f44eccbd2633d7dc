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
  const app = await startApp({ dirs });
  try {
    await app.waitFor("return document.querySelector('.home') !== null");
    for (const folder of [alpha, beta]) {
      assert.ok((await app.invoke('add_existing_repository', { path: folder })).value);
    }
    // Back to the home page, which reads the list again.
    await app.execute(`[...document.querySelectorAll('nav[aria-label="Navigation"] button')]
      .find((button) => button.textContent.trim() === 'Accueil').click();`);
    await app.waitFor(`return document.querySelectorAll('.home [role="listitem"]').length === 2`);
    assert.deepEqual(await rowNames(app), ['alpha', 'beta']);
    await app.waitFor('return document.fonts.status === "loaded"');
    await sleep(800);
    for (const theme of ['light', 'dark']) {
      await app.execute('document.documentElement.dataset.theme = arguments[0];', [theme]);
      await sleep(400);
      await app.screenshot(`home-${theme}`);
    }

    await app.type('input[type="search"]', 'ALP');
    await app.waitFor(`return document.querySelectorAll('.home [role="listitem"]').length === 1`);
    assert.deepEqual(await rowNames(app), ['alpha']);

    await app.click('button[aria-label="Actions pour alpha"]');
    await app.waitFor(`return document.querySelector('[role="menu"]') !== null`);
    await app.execute(`[...document.querySelectorAll('[role="menuitem"]')]
      .find((item) => item.textContent.includes('Personnaliser')).click();`);
    await app.waitFor(`return document.querySelector('[role="dialog"][aria-labelledby="customize-title"]') !== null`);
    assert.equal(await app.execute('return document.activeElement.id;'), 'customize-name');
    await app.type('#customize-name', 'Mon alpha');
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
    await app.waitFor(`return document.querySelectorAll('.home [role="listitem"]').length === 2`);
    await app.click('button[aria-label="Actions pour beta"]');
    await app.waitFor(`return document.querySelector('[role="menu"]') !== null`);
    await app.execute(`[...document.querySelectorAll('[role="menuitem"]')]
      .find((item) => item.textContent.includes('Retirer')).click();`);
    await app.waitFor(`return document.querySelectorAll('.home [role="listitem"]').length === 1`);
    const left = (await app.invoke('get_workspace')).value.repositories.map((r) => r.path);
    assert.deepEqual(left, [alpha]);
  } finally {
    await app.close();
  }
});
