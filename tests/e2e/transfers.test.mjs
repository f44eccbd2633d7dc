// Exchanges with a remote served over loopback HTTP, as a user runs them from the repository
// page: fetch, pull and push with the strip's stage and percent, a push that asks for
// credentials, a fetch through two remotes on two servers that each get only their own
// credentials, saving credentials only where a helper of Git keeps them, and a clone stopped
// halfway that leaves nothing behind.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { startGitServer } from './gitServer.mjs';
import { clickSoon, isolatedHome, mark, markNamed, openRepositoryTab, sleep, startApp } from './harness.mjs';

const USER = 'ann';
const TOKEN = 'jeton-7f3a';

function gitIn(dirs, repo) {
  return (...args) =>
    execFileSync('git', ['-C', repo, ...args], {
      encoding: 'utf8',
      env: {
        ...process.env, HOME: dirs.home, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null',
        GIT_AUTHOR_NAME: 'Élise Martin', GIT_AUTHOR_EMAIL: 'e@x.invalid',
        GIT_COMMITTER_NAME: 'Élise Martin', GIT_COMMITTER_EMAIL: 'e@x.invalid',
      },
    }).trim();
}

// Enough incompressible objects for git to report progress step by step; above 100 objects a
// fetch indexes the pack (receiving, resolving) rather than unpacking it.
function commitData(git, repo, folder, message) {
  fs.mkdirSync(path.join(repo, folder), { recursive: true });
  for (let i = 0; i < 150; i += 1) fs.writeFileSync(path.join(repo, folder, `bloc-${i}.bin`), randomBytes(6_000));
  git('add', folder);
  git('commit', '-q', '-m', message);
  return git('rev-parse', 'HEAD');
}

// A bare repository "<name>.git" served over HTTP, fed from the working repository "amont-<name>".
async function servedRepository(dirs, name, { username = USER, password = TOKEN } = {}) {
  const served = path.join(dirs.root, `serveur-${name}`);
  const bare = path.join(served, `${name}.git`);
  fs.mkdirSync(served);
  execFileSync('git', ['init', '-q', '--bare', '-b', 'main', bare]);
  const upstream = path.join(dirs.root, `amont-${name}`);
  fs.mkdirSync(upstream);
  const up = gitIn(dirs, upstream);
  up('init', '-q', '-b', 'main');
  const server = await startGitServer(served, { username, password, home: dirs.home });
  server.anonymousReads = true;
  return { bare, upstream, up, server };
}

const BUTTONS = '[aria-label="Échanges avec les dépôts distants"]';

// Every text the strip shows, in order, as the user saw it.
async function recordStrip(app) {
  await app.execute(`
    window.__strip = [];
    const note = () => {
      const text = document.querySelector('.transfer-strip')?.textContent.replace(/\\s+/g, ' ').trim() ?? '';
      if (text !== '' && window.__strip.at(-1) !== text) window.__strip.push(text);
    };
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });`);
}

const stripTexts = (app) => app.execute('const seen = window.__strip; window.__strip = []; return seen;');
const stripShows = (app, text) =>
  app.waitForGit(`return document.querySelector('.transfer-strip')?.textContent.includes(${JSON.stringify(text)})`);

test('fetch, pull and push from the repository page, with credentials asked for the push', async () => {
  const dirs = isolatedHome();
  const { bare, upstream, up, server } = await servedRepository(dirs, 'depot');
  up('commit', '-q', '--allow-empty', '-m', 'Premier commit');
  up('push', '-q', bare, 'main');
  const git = gitIn(dirs, bare);
  const work = path.join(dirs.root, 'travail');
  // Cloned from the folder: a blocking git call over HTTP would stall this process's server.
  execFileSync('git', ['clone', '-q', bare, work], { env: { ...process.env, HOME: dirs.home, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null' } });
  const mine = gitIn(dirs, work);
  mine('remote', 'set-url', 'origin', server.url('/depot.git'));

  const app = await startApp({ dirs });
  try {
    await app.waitFor('return document.visibilityState === "visible"', 15000);
    const added = await app.invoke('add_existing_repository', { path: work });
    assert.ok(added.value, JSON.stringify(added.error));
    await app.invoke('set_open_tabs', { tabs: [added.value.path] });
    await app.execute('window.location.reload();');
    await sleep(500);
    await app.waitFor('return document.querySelector(".tab-bar .open") !== null');
    await app.click('.tab-bar .open');
    await app.waitFor(`return document.querySelector('${BUTTONS}') !== null`);
    await app.waitFor('return document.fonts.status === "loaded"');
    await recordStrip(app);

    // Fetch: new commits wait on the server, sent slowly enough to be watched.
    const fetched = commitData(up, upstream, 'donnees', 'Ajout des données');
    up('push', '-q', bare, 'main');
    server.rate = 250_000;
    await pressTransfer(app, 'Fetch');
    await app.waitForGit(`return /\\d+ %/.test(document.querySelector('.transfer-strip')?.textContent ?? '')`);
    await sleep(400);
    await app.screenshot('transfer-strip');
    await stripShows(app, 'Changements récupérés');
    const fetchSeen = await stripTexts(app);
    assert.ok(fetchSeen.some((text) => /^Réception des objets \d+ % Arrêter$/.test(text)), fetchSeen.join(' | '));
    assert.equal(mine('rev-parse', 'origin/main'), fetched);
    await app.screenshot('transfer-strip-done');

    // Pull: the branch moves to the server's newest commit.
    const pulled = commitData(up, upstream, 'suite', 'Suite des données');
    up('push', '-q', bare, 'main');
    await pressTransfer(app, 'Pull');
    await stripShows(app, 'Branche mise à jour');
    const pullSeen = await stripTexts(app);
    assert.ok(pullSeen.some((text) => /^Réception des objets \d+ %/.test(text)), pullSeen.join(' | '));
    assert.equal(mine('rev-parse', 'HEAD'), pulled);
    assert.ok(fs.existsSync(path.join(work, 'suite', 'bloc-0.bin')));

    // Push: the server wants credentials; a wrong token brings the dialog back with the refusal.
    const pushed = commitData(mine, work, 'local', 'Travail local');
    await pressTransfer(app, 'Push');
    await app.waitForGit(`return document.querySelector('${DIALOG}') !== null`);
    await app.waitFor(`return document.activeElement?.type === 'text'`);
    await app.type(`${DIALOG} input[type="text"]`, USER);
    await app.type(`${DIALOG} input[type="password"]`, 'faux');
    await sleep(300);
    await app.screenshot('credentials-dialog');
    await app.click(`${DIALOG} button[type="submit"]`);
    await app.waitFor(`return document.querySelector('${DIALOG} [role="alert"]') !== null`, 20000);
    await sleep(300);
    await app.screenshot('credentials-refused');
    await app.waitFor(`return document.activeElement?.type === 'text'`);
    await app.type(`${DIALOG} input[type="text"]`, USER);
    await app.type(`${DIALOG} input[type="password"]`, TOKEN);
    await app.click(`${DIALOG} button[type="submit"]`);
    await stripShows(app, 'Changements envoyés');
    const pushSeen = await stripTexts(app);
    assert.ok(pushSeen.some((text) => /^Envoi des objets \d+ %/.test(text)), pushSeen.join(' | '));
    assert.equal(git('rev-parse', 'main'), pushed);
    // Each request of the second attempt carries the right credentials.
    assert.equal(server.attempts[0], false);
    assert.ok(server.attempts.length > 1 && server.attempts.slice(1).every(Boolean), String(server.attempts));
    assert.equal(await app.execute(`return document.querySelector('${DIALOG}')`), null);
    // The token reached neither the page's texts nor the address git keeps.
    assert.ok(!(await app.execute('return document.body.innerText')).includes(TOKEN));
    assert.ok(!mine('remote', 'get-url', 'origin').includes(TOKEN));
  } finally {
    await app.close();
    await server.close();
  }
});

test('stopping a clone over HTTP leaves no folder behind', async () => {
  const dirs = isolatedHome();
  const { bare, upstream, up, server } = await servedRepository(dirs, 'gros');
  commitData(up, upstream, 'donnees', 'Données');
  up('push', '-q', bare, 'main');
  server.rate = 20_000;
  const parent = path.join(dirs.root, 'copies');
  fs.mkdirSync(parent);

  const app = await startApp({ dirs });
  try {
    await app.waitFor("return document.querySelector('.home') !== null", 15000);
    await clickSoon(app, await mark(app, '.home button', 'Cloner un dépôt'));
    await app.waitFor(`return document.activeElement?.placeholder === 'https://… ou git@…'`);
    await app.type('input[placeholder="https://… ou git@…"]', server.url('/gros.git'));
    await app.type('#clone-parent', parent);
    await app.waitFor(`return [...document.querySelectorAll('input')].some((i) => i.value === 'gros')`);
    await app.click('[aria-labelledby="clone-title"] button[type="submit"]');
    await app.waitForGit(`return /\\d+ %/.test(document.querySelector('[aria-labelledby="clone-title"]')?.textContent ?? '')`);
    const destination = path.join(parent, 'gros');
    assert.ok(fs.existsSync(destination));
    await sleep(400);
    await app.screenshot('clone-progress');
    await app.click(await markNamed(app, '[aria-labelledby="clone-title"] button', 'Arrêter'));
    await app.waitForGit(`return document.querySelector('[aria-labelledby="clone-title"] button[type="submit"]') !== null`);
    assert.equal(fs.existsSync(destination), false);
    assert.deepEqual(fs.readdirSync(parent), []);
    assert.equal(await app.execute(`return document.querySelector('[aria-labelledby="clone-title"] [role="alert"]')`), null);
    assert.deepEqual((await app.invoke('get_workspace')).value.repositories, []);
  } finally {
    await app.close();
    await server.close();
  }
});

// A working clone of the served repository with origin pointing at its server; cloned from the
// folder, since a blocking git call over HTTP would stall this process's server.
function workingClone(dirs, { bare, server }, name) {
  const work = path.join(dirs.root, 'travail');
  execFileSync('git', ['clone', '-q', bare, work], { env: { ...process.env, HOME: dirs.home, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null' } });
  const mine = gitIn(dirs, work);
  mine('remote', 'set-url', 'origin', server.url(`/${name}.git`));
  return { work, mine };
}

const DIALOG = '[aria-labelledby="credentials-title"]';
const SAVE_BOX = `${DIALOG} input[type="checkbox"]`;
const dialogText = (app) =>
  app.execute(`return document.querySelector('${DIALOG}')?.textContent.replace(/\\s+/g, ' ') ?? ''`);

// The done message of the last transfer floats over the buttons for a moment.
async function pressTransfer(app, label) {
  await app.waitFor("return document.querySelector('.transfer-strip') === null", 20000);
  await app.click(await mark(app, `${BUTTONS} button:not([disabled])`, label));
}

async function answerCredentials(app, username, password) {
  await app.waitFor(`return document.querySelector('${DIALOG} input[type="text"]')?.value === ''`, 20000);
  await app.type(`${DIALOG} input[type="text"]`, username);
  await app.type(`${DIALOG} input[type="password"]`, password);
  await app.click(`${DIALOG} button[type="submit"]`);
}

const dialogNames = (app, host) =>
  app.waitFor(`return document.querySelector('${DIALOG}')?.textContent.includes(${JSON.stringify(`Identifiants pour ${host},`)})`, 30000);

test('fetching two remotes on two servers shows the stages of each and gives each server only its own credentials', async () => {
  const dirs = isolatedHome();
  const origin = await servedRepository(dirs, 'depot');
  const fork = await servedRepository(dirs, 'fourche', { username: 'bob', password: 'autre-jeton' });
  origin.up('commit', '-q', '--allow-empty', '-m', 'Premier commit');
  origin.up('push', '-q', origin.bare, 'main');
  fork.up('fetch', '-q', origin.bare, 'main');
  fork.up('reset', '-q', '--hard', 'FETCH_HEAD');
  fork.up('push', '-q', fork.bare, 'main');
  const { work, mine } = workingClone(dirs, origin, 'depot');
  mine('remote', 'add', 'fork', fork.server.url('/fourche.git'));
  // New commits on both, sent slowly enough to be watched; reading needs credentials on both.
  const onOrigin = commitData(origin.up, origin.upstream, 'donnees', 'Données de l’origine');
  origin.up('push', '-q', origin.bare, 'main');
  const onFork = commitData(fork.up, fork.upstream, 'revue', 'Données de la fourche');
  fork.up('push', '-q', fork.bare, 'main');
  for (const { server } of [origin, fork]) {
    server.anonymousReads = false;
    server.rate = 400_000;
  }

  const app = await startApp({ dirs });
  try {
    await app.waitFor('return document.visibilityState === "visible"', 15000);
    await openRepositoryTab(app, work);
    await recordStrip(app);
    await pressTransfer(app, 'Fetch');

    // origin's server asks first; no helper of Git could keep the pair, and the box says so.
    await dialogNames(app, origin.server.url(''));
    assert.equal(await app.execute(`return document.querySelector('${SAVE_BOX}').checked`), false);
    assert.equal(await app.execute(`return document.querySelector('${SAVE_BOX}').disabled`), true);
    assert.ok((await dialogText(app)).includes('Git n’a aucun gestionnaire d’identifiants pour ce serveur'));
    await answerCredentials(app, USER, TOKEN);

    // Then the fork's server, which has seen no credentials at all.
    await dialogNames(app, fork.server.url(''));
    await sleep(300);
    await app.screenshot('credentials-second-server');
    assert.deepEqual(fork.server.attempts, []);
    await answerCredentials(app, 'bob', 'autre-jeton');
    await stripShows(app, 'Changements récupérés');

    const seen = await stripTexts(app);
    for (const remote of ['origin', 'fork']) {
      const stages = new RegExp(`^${remote} : Réception des objets \\d+ %`);
      assert.ok(seen.some((text) => stages.test(text)), seen.join(' | '));
    }
    assert.equal(mine('rev-parse', 'origin/main'), onOrigin);
    assert.equal(mine('rev-parse', 'fork/main'), onFork);
    // Every request each server saw carried its own pair: the other's never reached it.
    for (const { server } of [origin, fork]) {
      assert.ok(server.attempts.length > 0 && server.attempts.every(Boolean), String(server.attempts));
    }
  } finally {
    await app.close();
    await origin.server.close();
    await fork.server.close();
  }
});

test('credentials are offered for saving only where a helper of Git keeps them, and then kept', async () => {
  const dirs = isolatedHome();
  const origin = await servedRepository(dirs, 'depot');
  origin.up('commit', '-q', '--allow-empty', '-m', 'Premier commit');
  origin.up('push', '-q', origin.bare, 'main');
  const { work, mine } = workingClone(dirs, origin, 'depot');
  origin.server.anonymousReads = false;
  const store = path.join(dirs.root, 'identifiants');

  const app = await startApp({ dirs });
  try {
    await app.waitFor('return document.visibilityState === "visible"', 15000);
    await openRepositoryTab(app, work);

    // No helper: the box is off and cannot be ticked; the push goes through and nothing is kept.
    mine('commit', '-q', '--allow-empty', '-m', 'Travail local');
    await pressTransfer(app, 'Push');
    await dialogNames(app, origin.server.url(''));
    await app.click(SAVE_BOX);
    assert.equal(await app.execute(`return document.querySelector('${SAVE_BOX}').checked`), false);
    await sleep(300);
    await app.screenshot('credentials-no-helper');
    await answerCredentials(app, USER, TOKEN);
    await stripShows(app, 'Changements envoyés');
    assert.equal(gitIn(dirs, origin.bare)('rev-parse', 'main'), mine('rev-parse', 'HEAD'));

    // With a helper configured for the repository, the box is ticked and the pair is kept: the
    // next fetch asks nothing.
    mine('config', 'credential.helper', `store --file ${store}`);
    await pressTransfer(app, 'Fetch');
    await dialogNames(app, origin.server.url(''));
    assert.equal(await app.execute(`return document.querySelector('${SAVE_BOX}').checked`), true);
    assert.ok(!(await dialogText(app)).includes('ne seront pas enregistrés'));
    await answerCredentials(app, USER, TOKEN);
    await stripShows(app, 'Changements récupérés');
    assert.equal(fs.readFileSync(store, 'utf8'), `${origin.server.url('').replace('://', `://${USER}:${TOKEN}@`).replace(/:(\d+)$/, '%3a$1')}\n`);

    origin.up('pull', '-q', '--ff-only', origin.bare, 'main');
    origin.up('commit', '-q', '--allow-empty', '-m', 'Suite');
    origin.up('push', '-q', origin.bare, 'main');
    await pressTransfer(app, 'Fetch');
    await app.waitFor(`return document.querySelector('${BUTTONS} button[disabled]') === null && document.querySelector('.transfer-strip')?.textContent.includes('Changements récupérés')`, 60000);
    assert.equal(await app.execute(`return document.querySelector('${DIALOG}')`), null);
    assert.equal(mine('rev-parse', 'origin/main'), origin.up('rev-parse', 'HEAD'));
  } finally {
    await app.close();
    await origin.server.close();
  }
});
