import assert from 'node:assert/strict';
import http from 'node:http';
import { test } from 'node:test';

import { clickSoon, isolatedHome, openRepositoryTab, sleep, startApp, startKeyring } from './harness.mjs';
import { smallRepository } from './repos.mjs';

const SHA = 'a'.repeat(40);
const iso = (seconds) => new Date(seconds * 1000).toISOString();

// GitHub's REST API for "o/r": one pull request whose run 20 builds in two jobs, and run 12 on
// main that fails some seconds after the first read.
async function startGitHub() {
  const started = Date.now();
  let firstRuns = null;
  const now = Math.floor(started / 1000);
  const run12 = () => {
    const failed = firstRuns !== null && Date.now() - firstRuns > 8000;
    return {
      id: 12, run_number: 12, name: 'CI', head_branch: 'main', created_at: iso(now - 300),
      status: failed ? 'completed' : 'in_progress', conclusion: failed ? 'failure' : null,
      html_url: 'https://github.example/o/r/actions/runs/12',
    };
  };
  const run20 = {
    id: 20, run_number: 20, name: 'Build', head_branch: 'feature', head_sha: SHA, created_at: iso(now - 120),
    status: 'in_progress', conclusion: null, pull_requests: [{ number: 1 }],
    html_url: 'https://github.example/o/r/actions/runs/20', display_title: 'Première',
  };
  const routes = {
    '/user': () => ({ login: 'ann' }),
    '/repos/o/r/pulls': () => [
      { number: 1, title: 'Première', head: { ref: 'feature', sha: SHA }, base: { ref: 'main' }, user: { login: 'bo' },
        html_url: 'https://github.example/o/r/pull/1', created_at: iso(now - 3600) },
    ],
    '/repos/o/r/pulls/1': () => ({ number: 1, head: { ref: 'feature', sha: SHA }, base: { ref: 'main' } }),
    '/repos/o/r/actions/runs': (query) => {
      if (query.get('head_sha') === SHA) return { workflow_runs: [run20] };
      firstRuns ??= Date.now();
      return { workflow_runs: [run20, run12()] };
    },
    '/repos/o/r/actions/runs/20': () => run20,
    '/repos/o/r/actions/runs/12': () => run12(),
    '/repos/o/r/actions/runs/12/jobs': () => ({ jobs: [] }),
    '/repos/o/r/actions/runs/20/jobs': () => ({
      jobs: [
        { id: 1, name: 'compiler', status: 'completed', conclusion: 'success', started_at: iso(now - 100), completed_at: iso(now - 35) },
        { id: 2, name: 'tester', status: 'in_progress', conclusion: null, started_at: iso(now - 30) },
      ],
    }),
    [`/repos/o/r/commits/${SHA}/check-runs`]: () => ({ check_runs: [] }),
    [`/repos/o/r/commits/${SHA}/status`]: () => ({ statuses: [] }),
  };
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    const route = routes[url.pathname];
    response.writeHead(route ? 200 : 404, { 'content-type': 'application/json' });
    response.end(JSON.stringify(route ? route(url.searchParams) : { message: 'Not Found' }));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

const text = (css) => `return [...document.querySelectorAll(${JSON.stringify(css)})].map((e) => e.textContent).join('\\n')`;

test('the sidebar lists the pull requests and runs, a pull request shows its builds, and a notice survives a restart', async () => {
  const dirs = isolatedHome();
  const keyring = startKeyring(dirs);
  const github = await startGitHub();
  const env = { ...keyring.env, GITHUB_API_URL: github.url, SECRET_SERVICE: 'tarnbeck-e2e' };
  const { repo, git } = smallRepository(dirs);
  git('remote', 'add', 'origin', 'https://github.com/o/r.git');
  git('update-ref', 'refs/remotes/origin/main', 'HEAD');
  git('branch', '-u', 'origin/main', 'main');
  let app = await startApp({ dirs, env });
  try {
    await app.waitFor('return document.visibilityState === "visible"', 15000);
    await openRepositoryTab(app, repo);
    assert.ok((await app.invoke('connect_github', { token: 'tok' })).value);
    await app.execute('window.location.reload();');
    await sleep(500);
    await app.waitFor('return document.visibilityState === "visible"', 15000);
    await app.waitFor('return document.querySelector(".tab-bar .open") !== null');
    await clickSoon(app, '.tab-bar .open');

    await app.waitFor(`${text('.hosting-rows')}.includes('Première')`, 15000);
    const rows = await app.execute(text('.hosting-rows'));
    assert.match(rows, /#1 · feature/u);
    assert.match(rows, /CI #12/u);
    await clickSoon(app, 'button[title^="Première (#1, feature"]');
    await app.waitFor(`return document.querySelector('[aria-label="Détails de la pull request"]') !== null`);
    await app.waitFor(`${text('[aria-label="Détails de la pull request"]')}.includes('tester')`, 15000);
    const panel = await app.execute(text('[aria-label="Détails de la pull request"]'));
    assert.match(panel, /1 build en cours sur 1/u);
    assert.match(panel, /compiler/u);
    assert.match(panel, /Basculer sur la branche/u);
    for (const theme of ['dark', 'light']) {
      await app.execute('document.documentElement.dataset.theme = arguments[0];', [theme]);
      await app.screenshot(`hosting-pull-request-${theme}`);
    }

    await clickSoon(app, 'button[title="CI #12 sur main"]');
    await app.waitFor(`return document.querySelector('[aria-label="Détails du pipeline"]') !== null`);
    await app.waitFor(`${text('[aria-label="Détails du pipeline"]')}.includes('Aucun job pour l’instant.')`, 15000);
    for (const theme of ['dark', 'light']) {
      await app.execute('document.documentElement.dataset.theme = arguments[0];', [theme]);
      await app.screenshot(`hosting-pipeline-${theme}`);
    }

    // The run on main, a branch with an upstream, fails between two checks of the notifier.
    await app.waitFor(`return document.querySelector('button[aria-label^="Notifications, 1 non lue"]') !== null`, 60000);
    await app.click('button[aria-label^="Notifications, 1"]');
    assert.match(await app.execute(text('[role=dialog][aria-label="Notifications récentes"]')), /CI #12 en échec/u);

    await app.close();
    app = await startApp({ dirs, env });
    await app.waitFor('return document.visibilityState === "visible"', 15000);
    await app.waitFor(`return document.querySelector('button[aria-label="Notifications, 1 non lue"]') !== null`, 15000);
    await app.click('button[aria-label="Notifications, 1 non lue"]');
    assert.match(await app.execute(text('[role=dialog][aria-label="Notifications récentes"]')), /CI #12 en échec/u);
    await sleep(100);
  } finally {
    await app.close();
    github.close();
    keyring.stop();
  }
});
