import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import http from 'node:http';
import path from 'node:path';
import { test } from 'node:test';

import { clickSoon, isolatedHome, mark, openRepositoryTab, startNotificationDaemon, sleep, startApp, startKeyring, waitLimit } from './harness.mjs';
import { smallRepository } from './repos.mjs';

const SHA = 'a'.repeat(40);
const iso = (seconds) => new Date(seconds * 1000).toISOString();

// GitHub's REST API for "o/r": pull requests on one head commit, whose run 20 builds in two
// jobs until `finishRun20`, and run 12 on main that fails some seconds after the first read.
const firstPull = { number: 1, title: 'Première', branch: 'feature' };
async function startGitHub({ pulls = [firstPull] } = {}) {
  const started = Date.now();
  let firstRuns = null;
  let run20Done = false;
  const now = Math.floor(started / 1000);
  const run12 = () => {
    const failed = firstRuns !== null && Date.now() - firstRuns > 8000;
    return {
      id: 12, run_number: 12, name: 'CI', head_branch: 'main', created_at: iso(now - 300),
      status: failed ? 'completed' : 'in_progress', conclusion: failed ? 'failure' : null,
      html_url: 'https://github.example/o/r/actions/runs/12',
    };
  };
  const run20 = () => ({
    id: 20, run_number: 20, name: 'Build', head_branch: 'feature', head_sha: SHA, created_at: iso(now - 120),
    status: run20Done ? 'completed' : 'in_progress', conclusion: run20Done ? 'success' : null, pull_requests: [{ number: 1 }],
    html_url: 'https://github.example/o/r/actions/runs/20', display_title: 'Première',
  });
  const pullOf = ({ number, title, branch }) => ({
    number, title, head: { ref: branch, sha: SHA }, base: { ref: 'main' }, user: { login: 'bo' },
    html_url: `https://github.example/o/r/pull/${number}`, created_at: iso(now - 3600),
  });
  const routes = {
    '/user': () => ({ login: 'ann' }),
    '/repos/o/r/pulls': () => pulls.map(pullOf),
    '/repos/o/r/actions/runs': (query) => {
      if (query.get('head_sha') === SHA) return { workflow_runs: [run20()] };
      firstRuns ??= Date.now();
      return { workflow_runs: [run20(), run12()] };
    },
    '/repos/o/r/actions/runs/20': run20,
    '/repos/o/r/actions/runs/12': () => run12(),
    '/repos/o/r/actions/runs/12/jobs': () => ({ jobs: [] }),
    '/repos/o/r/actions/runs/20/jobs': () => ({
      jobs: [
        { id: 1, name: 'compiler', status: 'completed', conclusion: 'success', started_at: iso(now - 100), completed_at: iso(now - 35) },
        { id: 2, name: 'tester', status: run20Done ? 'completed' : 'in_progress', conclusion: run20Done ? 'success' : null, started_at: iso(now - 30) },
      ],
    }),
    [`/repos/o/r/commits/${SHA}/check-runs`]: () => ({ check_runs: [] }),
    [`/repos/o/r/commits/${SHA}/status`]: () => ({ statuses: [] }),
  };
  for (const pull of pulls) routes[`/repos/o/r/pulls/${pull.number}`] = () => pullOf(pull);
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    const route = routes[url.pathname];
    response.writeHead(route ? 200 : 404, { 'content-type': 'application/json' });
    response.end(JSON.stringify(route ? route(url.searchParams) : { message: 'Not Found' }));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    finishRun20: () => (run20Done = true),
    close: () => server.close(),
  };
}

// A repository whose origin names the GitHub host, with the account connected and its tab shown.
async function openLinkedRepository(dirs, env, setUp = () => {}) {
  const { repo, git } = smallRepository(dirs);
  git('remote', 'add', 'origin', 'https://github.com/o/r.git');
  setUp(git);
  const app = await startApp({ dirs, env });
  await app.waitFor('return document.visibilityState === "visible"', 15000);
  await openRepositoryTab(app, repo);
  assert.ok((await app.invoke('connect_github', { token: 'tok' })).value);
  await app.execute('window.location.reload();');
  await sleep(500);
  await app.waitFor('return document.visibilityState === "visible"', 15000);
  await app.waitFor('return document.querySelector(".tab-bar .open") !== null');
  await clickSoon(app, '.tab-bar .open');
  return { app, repo, git };
}

const text = (css) => `return [...document.querySelectorAll(${JSON.stringify(css)})].map((e) => e.textContent).join('\\n')`;

// Waits on this side of the window, for what only the test's own tools see.
async function waitUntil(check, timeoutMs = 10000) {
  const deadline = Date.now() + waitLimit(timeoutMs);
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for: ${check}`);
    await sleep(100);
  }
}

const popover = '[role=dialog][aria-label="Notifications récentes"]';
const pullPanel = '[aria-label="Détails de la pull request"]';
const runPanel = '[aria-label="Détails du pipeline"]';

// From the home page, opens the rail's popover and presses the notice whose text holds `title`.
async function openNotice(app, title) {
  await app.click(await mark(app, 'nav[aria-label="Navigation"] button', 'Accueil'));
  await app.click('button[aria-label^="Notifications"]');
  await app.click(await mark(app, `${popover} button.notice`, title));
}

test('the sidebar lists the pull requests and runs, the bell and a failed run raise notices that survive a restart and open their panels', async () => {
  const dirs = isolatedHome();
  const keyring = startKeyring(dirs);
  const desktop = await startNotificationDaemon(dirs, keyring.env);
  const github = await startGitHub();
  const env = { ...keyring.env, GITHUB_API_URL: github.url, SECRET_SERVICE: 'tarnbeck-e2e' };
  let { app } = await openLinkedRepository(dirs, env, (git) => {
    git('update-ref', 'refs/remotes/origin/main', 'HEAD');
    git('branch', '-u', 'origin/main', 'main');
  });
  try {
    await app.waitFor(`${text('.hosting-rows')}.includes('Première')`, 15000);
    const rows = await app.execute(text('.hosting-rows'));
    assert.match(rows, /#1 · feature/u);
    assert.match(rows, /CI #12/u);
    // The sidebar frames both lists as its own sections, counted, between the branches and the remotes.
    const headings = await app.execute(`return [...document.querySelectorAll('nav[aria-label="Branches, tags et stashs"] > section')]
      .map((section) => [section.querySelector('.title'), section.querySelector('.count')].map((e) => e?.textContent).join(' '));`);
    assert.deepEqual(headings.slice(0, 4), ['Branches locales 3', 'Pull requests 1', 'Actions 2', 'Dépôts distants 1']);
    assert.ok(await app.execute(`return document.querySelector('section[aria-label="Pull requests"] button[aria-label="Nouvelle pull request"]') !== null`));

    await clickSoon(app, 'button[title^="Première (#1, feature"]');
    await app.waitFor(`return document.querySelector('${pullPanel}') !== null`);
    await app.waitFor(`${text(pullPanel)}.includes('tester')`, 15000);
    const panel = await app.execute(text(pullPanel));
    assert.match(panel, /1 build en cours sur 1/u);
    assert.match(panel, /compiler/u);
    assert.match(panel, /Basculer sur la branche/u);
    for (const theme of ['dark', 'light']) {
      await app.execute('document.documentElement.dataset.theme = arguments[0];', [theme]);
      await app.screenshot(`hosting-pull-request-${theme}`);
    }
    // The bell watches this pull request once, though the settings follow only the user's own.
    await app.click(`${pullPanel} button[aria-label="Me prévenir à la fin des builds"]`);
    await app.waitFor(`${text(pullPanel)}.includes('Vous serez prévenu quand le build sera terminé.')`);
    // The watch reads the running builds at once; they end only after that first read.
    await sleep(3000);

    await clickSoon(app, 'button[title="CI #12 sur main"]');
    await app.waitFor(`return document.querySelector('${runPanel}') !== null`);
    await app.waitFor(`${text(runPanel)}.includes('Aucun job pour l’instant.')`, 15000);
    for (const theme of ['dark', 'light']) {
      await app.execute('document.documentElement.dataset.theme = arguments[0];', [theme]);
      await app.screenshot(`hosting-pipeline-${theme}`);
    }

    // The run on main, a branch with an upstream, fails between two checks of the notifier, and
    // the watched pull request's builds succeed.
    github.finishRun20();
    await app.waitFor(`return document.querySelector('button[aria-label="Notifications, 2 non lues"]') !== null`, 90000);
    await app.click('button[aria-label="Notifications, 2 non lues"]');
    const notices = await app.execute(text(popover));
    assert.match(notices, /CI #12 en échec/u);
    assert.match(notices, /Builds de la pull request #1 réussis/u);
    assert.match(notices, /depot · Première · 1 build/u);
    assert.deepEqual(desktop.shown().map((notification) => notification.title).sort(),
      ['Builds de la pull request #1 réussis', 'CI #12 en échec']);
    assert.ok(desktop.shown().some((notification) => notification.body === 'depot · Première · 1 build'));
    await app.type('button[aria-label^="Notifications"]', '\uE00C');
    await clickSoon(app, 'button[title^="Première (#1, feature"]');
    await app.waitFor(`return document.querySelector('${pullPanel} button[aria-label="Me prévenir à la fin des builds"]') !== null`);

    await app.close();
    app = await startApp({ dirs, env });
    await app.waitFor('return document.visibilityState === "visible"', 15000);
    await app.waitFor(`return document.querySelector('button[aria-label="Notifications, 2 non lues"]') !== null`, 15000);

    // A notice opens its repository on the run, or on the pull request once the list is read.
    await openNotice(app, 'CI #12 en échec');
    await app.waitFor(`${text(runPanel)}.includes('CI #12')`, 15000);
    await app.waitFor(`return document.querySelector('button[title="CI #12 sur main"]')?.getAttribute('aria-current') === 'true'`);
    await app.waitFor(`return document.querySelector('button[aria-label="Notifications, 1 non lue"]') !== null`);
    await openNotice(app, 'Builds de la pull request #1');
    await app.waitFor(`${text(pullPanel)}.includes('Première')`, 15000);
    await app.waitFor(`return document.querySelector('button[title^="Première (#1, feature"]')?.getAttribute('aria-current') === 'true'`);
    assert.equal(await app.execute(`return document.querySelector('button[title="CI #12 sur main"]').getAttribute('aria-current')`), null);
    await sleep(100);
  } finally {
    await app.close();
    await desktop.stop();
    github.close();
    keyring.stop();
  }
});

test('a pull request’s check-out button switches to its source branch, fetching it when the service has it and the window not yet', async () => {
  const dirs = isolatedHome();
  const keyring = startKeyring(dirs);
  const github = await startGitHub({
    pulls: [firstPull, { number: 2, title: 'Essai', branch: 'essai' }, { number: 3, title: 'Perdue', branch: 'absente' }],
  });
  const env = { ...keyring.env, GITHUB_API_URL: github.url, SECRET_SERVICE: 'tarnbeck-e2e' };
  // origin names the GitHub host for the link; git itself reaches a bare repository in its place.
  const upstream = path.join(dirs.root, 'amont.git');
  execFileSync('git', ['init', '-q', '--bare', upstream]);
  const { app, git } = await openLinkedRepository(dirs, env, (git) => {
    git('config', `url.${upstream}.insteadOf`, 'https://github.com/o/r.git');
    git('push', '-q', 'origin', 'main');
  });
  const head = () => git('rev-parse', '--abbrev-ref', 'HEAD');
  const openPull = async (row) => {
    await clickSoon(app, `button[title^="${row}"]`);
    await app.waitFor(`return document.querySelector('${pullPanel}') !== null`);
  };
  const checkOut = async (row) => {
    await openPull(row);
    await app.click(await mark(app, `${pullPanel} button`, 'Basculer sur la branche'));
  };
  // Once on the branch, the pull request's panel offers no switch.
  const onBranch = async (row, branch) => {
    await waitUntil(() => head() === branch, 20000);
    await openPull(row);
    await app.waitFor(`return document.querySelector('${pullPanel} button[title^="Récupère ${branch}"]')?.textContent.includes('Branche actuelle')`);
    assert.ok(await app.execute(`return document.querySelector('${pullPanel} button[title^="Récupère ${branch}"]').disabled`));
  };
  try {
    await app.waitFor(`${text('.hosting-rows')}.includes('Perdue')`, 15000);
    // The branch reaches the service only now: the window's references do not know it.
    git('push', '-q', 'origin', 'essai:refs/heads/feature');
    git('update-ref', '-d', 'refs/remotes/origin/feature');

    await checkOut('Première (#1, feature');
    await onBranch('Première (#1, feature', 'feature');
    assert.equal(git('rev-parse', '--abbrev-ref', 'feature@{upstream}'), 'origin/feature');
    assert.equal(git('rev-parse', 'feature'), git('rev-parse', 'essai'));

    // A local branch of that name is switched to as it is.
    await checkOut('Essai (#2, essai');
    await onBranch('Essai (#2, essai', 'essai');
    assert.throws(() => git('rev-parse', '--abbrev-ref', 'essai@{upstream}'), /no upstream/u);

    // A branch missing even after a fetch leaves the repository as it was.
    await checkOut('Perdue (#3, absente');
    await app.waitFor(`return document.body.textContent.includes('La branche absente est introuvable sur origin, même après un fetch.')`, 20000);
    assert.equal(head(), 'essai');
    assert.throws(() => git('rev-parse', '--verify', '--quiet', 'refs/heads/absente'));
  } finally {
    await app.close();
    github.close();
    keyring.stop();
  }
});

test('a GitHub rate limit answered with 403 shows the rate-limit text and slows the run polling down', async () => {
  const dirs = isolatedHome();
  const keyring = startKeyring(dirs);
  // GitHub's answer over the primary limit: 403, the limit's fields, and its own message.
  const now = Math.floor(Date.now() / 1000);
  const runs = [];
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    const json = (status, body, headers = {}) => {
      response.writeHead(status, { 'content-type': 'application/json', ...headers });
      response.end(JSON.stringify(body));
    };
    if (url.pathname === '/user') return json(200, { login: 'ann' });
    if (url.pathname === '/repos/o/r/pulls') return json(200, []);
    if (url.pathname !== '/repos/o/r/actions/runs') return json(404, { message: 'Not Found' });
    runs.push({ at: Date.now(), accept: request.headers.accept, version: request.headers['x-github-api-version'] });
    // The first reads (the list's and the notifier's) pass; the limit is reached by the next one.
    if (Date.now() - runs[0].at < 20000) {
      return json(200, { total_count: 1, workflow_runs: [{ id: 12, run_number: 12, name: 'CI', head_branch: 'main', status: 'in_progress', conclusion: null, created_at: iso(now - 60) }] });
    }
    return json(403, { message: 'API rate limit exceeded for user ID 1.', documentation_url: 'https://docs.github.com/rest/overview/rate-limits-for-the-rest-api' }, {
      'x-ratelimit-limit': '5000', 'x-ratelimit-remaining': '0', 'x-ratelimit-used': '5000', 'x-ratelimit-reset': String(now + 3600), 'x-ratelimit-resource': 'core',
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const env = { ...keyring.env, GITHUB_API_URL: `http://127.0.0.1:${server.address().port}`, SECRET_SERVICE: 'tarnbeck-e2e' };
  const { app } = await openLinkedRepository(dirs, env);
  try {
    await app.waitFor(`${text('.hosting-rows')}.includes('CI #12')`, 15000);
    // A running run is read again after 30 s; that read is refused.
    await app.waitFor(`${text('.hosting-rows')}.includes('Le service limite les appels pour le moment')`, 60000);
    const rows = await app.execute(text('.hosting-rows'));
    assert.doesNotMatch(rows, /pas accès/u);
    assert.match(rows, /CI #12/u, 'the rows already shown stay');
    const refused = runs.find((run) => run.at - runs[0].at >= 20000).at;
    // Without the back-off the run list would be asked again 30 s after the refusal.
    await sleep(40000);
    assert.deepEqual(runs.filter((run) => run.at > refused + 5000), []);
    for (const run of runs) assert.deepEqual([run.accept, run.version], ['application/vnd.github+json', '2022-11-28']);
  } finally {
    await app.close();
    server.close();
    keyring.stop();
  }
});

test('the notification settings, reached from the rail’s popover, send a test notification', async () => {
  const dirs = isolatedHome();
  const keyring = startKeyring(dirs);
  const desktop = await startNotificationDaemon(dirs, keyring.env);
  const app = await startApp({ dirs, env: keyring.env });
  const refusal = 'Le système refuse les notifications de Tarnbeck.';
  try {
    await app.waitFor('return document.visibilityState === "visible"', 15000);
    await app.click('button[aria-label="Notifications"]');
    await app.waitFor(`${text(popover)}.includes('Aucune notification pour l’instant.')`);
    await app.click(await mark(app, `${popover} button`, 'Régler les notifications'));
    const test = await mark(app, 'button', 'Envoyer un essai');
    await app.click(test);
    await waitUntil(() => desktop.shown().length === 1);
    assert.deepEqual(desktop.shown(), [
      { title: 'Tarnbeck', body: 'Les notifications fonctionnent : vous serez prévenu à la fin des pipelines.' },
    ]);
    await app.waitFor(`return !document.querySelector('${test}').disabled`);
    assert.equal(await app.execute(`return document.body.textContent.includes('${refusal}')`), false);

    // With nothing left on the desktop to show it, the test counts as refused.
    await desktop.stop();
    await app.click(test);
    await app.waitFor(`return document.body.textContent.includes('${refusal}')`);
  } finally {
    await app.close();
    await desktop.stop();
    keyring.stop();
  }
});
