import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { isolatedHome, sleep, startApp } from './harness.mjs';

const ENTER = '\uE007';
// End, then Backspace over whatever the field holds.
const ERASE = '\uE010' + '\uE003'.repeat(40);

const gitConfig = (file, key) =>
  execFileSync('git', ['config', '--file', file, key], { encoding: 'utf8' }).trim();

const workspaceFile = (dirs) => JSON.parse(fs.readFileSync(path.join(dirs.app, 'workspace.json'), 'utf8'));

const menuLink = (label) =>
  `[...document.querySelectorAll('nav[aria-label="Sections des paramètres"] a')].find((a) => a.textContent.trim() === ${JSON.stringify(label)})`;

test('the settings page edits the Git identity, the theme and the notifications, and shows the about section', async () => {
  const dirs = isolatedHome();
  const globalConfig = path.join(dirs.root, 'gitconfig');
  fs.writeFileSync(globalConfig, '[user]\n\tname = Ann Old\n\temail = ann@old.example\n');
  const app = await startApp({ dirs, env: { GIT_CONFIG_GLOBAL: globalConfig } });
  try {
    await app.waitFor("return document.querySelector('.home') !== null");
    // The window shows once the first page is drawn.
    await app.waitFor('return document.fonts.status === "loaded"');
    await sleep(800);
    await app.click('button[title$="profil Git et paramètres"]');
    await app.waitFor(`const field = document.querySelector('input[autocomplete="name"]');
      return field !== null && !field.disabled && field.value === 'Ann Old';`);
    assert.equal(await app.execute(`return ${menuLink('Profil')}.getAttribute('aria-current');`), 'true');

    // Select what is there and type over it, then Enter saves.
    await app.type('input[autocomplete="name"]', `${ERASE}Zoé Martin`);
    await app.type('input[autocomplete="email"]', `${ERASE}zoe@exemple.fr${ENTER}`);
    await app.waitFor(`return document.querySelector('.profile [role="status"]')?.textContent.includes('Enregistré') === true`);
    assert.equal(gitConfig(globalConfig, 'user.name'), 'Zoé Martin');
    assert.equal(gitConfig(globalConfig, 'user.email'), 'zoe@exemple.fr');
    assert.equal(
      await app.execute(`return [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Enregistrer').disabled;`),
      true,
    );

    await app.click('input[name="theme"][value="light"]');
    await app.waitFor(`return document.documentElement.dataset.theme === 'light'`);
    await app.waitFor(`return document.querySelector('input[name="theme"][value="light"]').closest('label').classList.contains('selected')`);
    await sleep(300);
    assert.equal(workspaceFile(dirs).theme, 'light');

    await app.execute(`${menuLink('Notifications')}.click();`);
    assert.equal(await app.execute(`return ${menuLink('Notifications')}.getAttribute('aria-current');`), 'true');
    await app.click('button[role="switch"][aria-label="Rester dans la zone de notification à la fermeture"]');
    await app.waitFor(`return document.querySelector('button[aria-label="Rester dans la zone de notification à la fermeture"]').getAttribute('aria-checked') === 'true'`);
    await sleep(300);
    assert.equal(workspaceFile(dirs).notifications.keepInTray, true);
    await app.click('button[role="switch"][aria-label="Prévenir à la fin des pipelines et des builds"]');
    await app.waitFor(`return document.querySelector('button[aria-label="Pipelines de mes branches"]').disabled === true`);
    assert.equal(
      await app.execute(`return document.querySelector('button[aria-label="Rester dans la zone de notification à la fermeture"]').disabled;`),
      false,
    );

    await app.execute(`${menuLink('À propos')}.click();`);
    await sleep(600);
    const about = await app.execute(`return document.querySelector('#settings-a-propos').textContent;`);
    assert.match(about, /Version \d+\.\d+\.\d+/);
    assert.match(about, /Cette installation ne se met pas à jour d’elle-même/);
    for (const theme of ['light', 'dark']) {
      await app.execute('document.documentElement.dataset.theme = arguments[0];', [theme]);
      await sleep(400);
      await app.screenshot(`settings-about-${theme}`);
    }

    await app.execute(`[...document.querySelectorAll('#settings-a-propos button')].find((b) => b.textContent.trim() === 'Licences').click();`);
    await app.waitFor(`return document.querySelector('[role="dialog"] pre')?.textContent.includes('MIT') === true`);
    await app.screenshot('settings-licences');
    await app.type('[role="dialog"] button', '\uE00C');
    await app.waitFor(`return document.querySelector('[role="dialog"]') === null`);
  } finally {
    await app.close();
  }
});
