import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import http from 'node:http';
import path from 'node:path';
import { test } from 'node:test';

import { chord, clickSoon, isolatedHome, keys, mark, openRepositoryTab, sleep, startApp, startKeyring } from './harness.mjs';
import { smallRepository } from './repos.mjs';

// A loopback stand-in for a hosting service: `routes` maps "METHOD /path" to a function of the
// query and the parsed body; every request is logged.
async function startService(routes) {
  const requests = [];
  const server = http.createServer((request, response) => {
    let body = '';
    request.on('data', (chunk) => (body += chunk));
    request.on('end', () => {
      const url = new URL(request.url, 'http://127.0.0.1');
      const parsed = body === '' ? null : JSON.parse(body);
      requests.push({ method: request.method, path: url.pathname, body: parsed });
      const route = routes[`${request.method} ${url.pathname}`];
      const answer = route ? route(url.searchParams, parsed) : undefined;
      const status = answer === undefined ? 404 : (answer.status ?? 200);
      response.writeHead(status, { 'content-type': 'application/json' });
      response.end(JSON.stringify(answer === undefined ? { message: 'Not Found' } : (answer.json ?? answer)));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, requests, close: () => server.close() };
}

const text = (css) => `return [...document.querySelectorAll(${JSON.stringify(css)})].map((e) => e.textContent).join('\\n')`;

async function reloadOnTab(app) {
  await app.execute('window.location.reload();');
  await sleep(500);
  await app.waitFor('return document.visibilityState === "visible"', 15000);
  await app.waitFor('return document.querySelector(".tab-bar .open") !== null');
  await clickSoon(app, '.tab-bar .open');
  await app.waitFor("return document.querySelector(\"[role=grid][aria-label='Historique des commits']\") !== null");
}

test('a commit whose message names a Jira issue shows its card under the commit details', async () => {
  const dirs = isolatedHome();
  const keyring = startKeyring(dirs);
  const jira = await startService({
    'GET /rest/api/3/myself': () => ({ displayName: 'Ann' }),
    'GET /rest/api/3/project/search': () => ({ values: [{ key: 'ABC' }], isLast: true }),
    'GET /rest/api/3/issue/ABC-12': () => ({
      key: 'ABC-12',
      fields: {
        summary: 'Formulaire de connexion <b>sûr</b>',
        description: {
          type: 'doc',
          content: [{ type: 'paragraph', content: [{ type: 'text', text: 'Les champs se vident après une erreur.' }] }],
        },
        status: { name: 'En cours', statusCategory: { key: 'indeterminate' } },
        issuetype: { name: 'Tâche' },
        priority: { name: 'High' },
        assignee: { displayName: 'Zoé Martin' },
        parent: { key: 'ABC-1', fields: { summary: 'Connexion' } },
      },
    }),
  });
  const env = { ...keyring.env, SECRET_SERVICE: 'tarnbeck-e2e' };
  const { repo, git } = smallRepository(dirs);
  git('commit', '-q', '--allow-empty', '-m', 'Garde les champs remplis', '-m', 'Corrige ABC-12 et WEB-3.');
  const app = await startApp({ dirs, env });
  try {
    await app.waitFor('return document.visibilityState === "visible"', 15000);
    await openRepositoryTab(app, repo);
    const connected = await app.invoke('connect_jira', { site: jira.url, email: 'ann@example.com', token: 'tok' });
    assert.ok(connected.value, JSON.stringify(connected.error));
    await reloadOnTab(app);

    await clickSoon(app, await mark(app, '[role=grid] [data-row-index]', 'Garde les champs remplis'));
    const card = "aside[aria-label='Détails du commit'] article[aria-label='Ticket ABC-12']";
    await app.waitFor(`${text(card)}.includes('Les champs se vident')`, 15000);
    const shown = await app.execute(`return document.querySelector("aside[aria-label='Détails du commit'] section[aria-label='Tickets Jira']").innerText`);
    // WEB is not a project this account sees; the summary's markup stays text.
    assert.match(shown, /^Ticket Jira\b/u);
    assert.doesNotMatch(shown, /WEB-3/u);
    assert.match(shown, /Formulaire de connexion <b>sûr<\/b>/u);
    assert.match(shown, /En cours/u);
    assert.match(shown, /Zoé Martin/u);
    assert.equal(await app.execute(`return document.querySelector(${JSON.stringify(card)} + ' b')`), null);
    assert.ok(jira.requests.some((request) => request.path === '/rest/api/3/issue/ABC-12'));
    for (const theme of ['dark', 'light']) {
      await app.execute('document.documentElement.dataset.theme = arguments[0];', [theme]);
      await app.execute(`document.querySelector(${JSON.stringify(card)}).scrollIntoView({ block: 'center' });`);
      await app.screenshot(`jira-commit-card-${theme}`);
    }
  } finally {
    await app.close();
    jira.close();
    keyring.stop();
  }
});

const SHA = 'b'.repeat(40);

// GitHub for "o/r": CODEOWNERS names cleo, the assignees are bo, cleo and dana, and a created
// pull request joins the open ones.
async function startGitHub() {
  const pulls = [];
  const now = Math.floor(Date.now() / 1000);
  const service = await startService({
    'GET /user': () => ({ login: 'ann' }),
    'GET /repos/o/r/pulls': () => pulls,
    'POST /repos/o/r/pulls': (_, body) => {
      const pull = {
        number: 5 + pulls.length, title: body.title, head: { ref: body.head, sha: SHA }, base: { ref: body.base },
        user: { login: 'ann' }, html_url: `https://github.example/o/r/pull/${5 + pulls.length}`,
        created_at: new Date(now * 1000).toISOString(), requested_reviewers: [],
      };
      pulls.unshift(pull);
      return { status: 201, json: pull };
    },
    'POST /repos/o/r/pulls/5/requested_reviewers': (_, body) => {
      pulls[0].requested_reviewers = body.reviewers.map((login) => ({ login }));
      return { status: 201, json: pulls[0] };
    },
    'GET /repos/o/r/pulls/5': () => pulls[pulls.length - 1],
    'GET /repos/o/r/contents/.github/CODEOWNERS': () => ({ content: Buffer.from('* @cleo\n').toString('base64') }),
    'GET /repos/o/r/assignees': () => [{ login: 'bo' }, { login: 'cleo' }, { login: 'dana' }],
    'GET /repos/o/r/actions/runs': () => ({ workflow_runs: [] }),
    [`GET /repos/o/r/commits/${SHA}/check-runs`]: () => ({ check_runs: [] }),
    [`GET /repos/o/r/commits/${SHA}/status`]: () => ({ statuses: [] }),
  });
  return service;
}

const DIALOG = '[role=dialog][aria-labelledby]';
const dialogText = (app) => app.execute(`return document.querySelector(${JSON.stringify(DIALOG)})?.innerText ?? null`);
const titleField = `${DIALOG} input[type=text][spellcheck=true]`;

async function openFromPalette(app) {
  await chord(app, '\uE009', 'k');
  await app.waitFor('return document.querySelector("[role=combobox]") !== null');
  await keys(app, ...'Nouvelle pull');
  await sleep(300);
  await keys(app, '\uE007');
  await app.waitFor(`return document.querySelector(${JSON.stringify(DIALOG)} + ' h2')?.textContent === 'Nouvelle pull request'`);
}

// The heading's "+" sits at the rail's right edge, next to the rail's scrollbar: the press lands
// on the button's centre, as a user's does.
async function openFromSidebar(app) {
  const css = 'button[aria-label="Nouvelle pull request"]';
  const [x, y] = await app.execute(`const button = document.querySelector(arguments[0]);
    button.scrollIntoView({ block: 'center' });
    const box = button.getBoundingClientRect();
    return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];`, [css]);
  await app.wd('POST', `/session/${app.id}/actions`, {
    actions: [{
      type: 'pointer', id: 'souris', parameters: { pointerType: 'mouse' },
      actions: [{ type: 'pointerMove', origin: 'viewport', x, y }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }],
    }],
  });
  await app.wd('DELETE', `/session/${app.id}/actions`);
  await app.waitFor(`return document.querySelector(${JSON.stringify(DIALOG)} + ' h2')?.textContent === 'Nouvelle pull request'`);
}

test('a pull request is prepared in the dialog, its branch published first, and shown selected', async () => {
  const dirs = isolatedHome();
  const keyring = startKeyring(dirs);
  const github = await startGitHub();
  const env = { ...keyring.env, GITHUB_API_URL: github.url, SECRET_SERVICE: 'tarnbeck-e2e' };
  const { repo, git } = smallRepository(dirs);
  const bare = path.join(dirs.root, 'distant.git');
  execFileSync('git', ['init', '-q', '--bare', bare]);
  // The address names the service; pushes go to a local bare repository.
  git('remote', 'add', 'origin', 'https://github.com/o/r.git');
  git('remote', 'set-url', '--push', 'origin', bare);
  git('push', '-q', '-u', 'origin', 'main');
  git('switch', '-q', '-c', 'feature/connexion');
  execFileSync('sh', ['-c', 'echo "champs" > formulaire.txt'], { cwd: repo });
  git('add', 'formulaire.txt');
  git('commit', '-q', '-m', 'Garde les champs remplis');
  const app = await startApp({ dirs, env });
  try {
    await app.waitFor('return document.visibilityState === "visible"', 15000);
    await openRepositoryTab(app, repo);
    assert.ok((await app.invoke('connect_github', { token: 'tok' })).value);
    await reloadOnTab(app);
    await app.waitFor(`${text('body')}.includes('Aucune pull request ouverte.')`, 15000);

    // From the palette: the single commit gives the title, and the branch is not yet published.
    await openFromPalette(app);
    await app.waitFor(`return document.querySelector(${JSON.stringify(titleField)})?.value === 'Garde les champs remplis'`);
    await app.waitFor(`return document.activeElement === document.querySelector(${JSON.stringify(titleField)})`);
    await app.waitFor(`${text(DIALOG)}.includes('Relecteurs proposés d’après le fichier CODEOWNERS du dépôt.')`);
    let shown = await dialogText(app);
    assert.match(shown, /o\/r/u);
    assert.match(shown, /1 commit · 1 fichier modifié/u);
    assert.match(shown, /Cette branche n’est pas encore sur GitHub : elle sera envoyée \(push\) avant la création\./u);
    assert.match(shown, /cleo/u);
    assert.equal(await app.execute(`return document.querySelector(${JSON.stringify(DIALOG)} + ' textarea').value`), '- Garde les champs remplis');
    for (const theme of ['dark', 'light']) {
      await app.execute('document.documentElement.dataset.theme = arguments[0];', [theme]);
      await app.screenshot(`pull-request-dialog-${theme}`);
    }
    await keys(app, '\uE00C');
    await app.waitFor(`return document.querySelector(${JSON.stringify(DIALOG)}) === null`);

    // A title and a description of one's own, and one more reviewer.
    await openFromPalette(app);
    await app.waitFor(`return document.querySelector(${JSON.stringify(titleField)})?.value === 'Garde les champs remplis'`);
    await app.waitFor(`return document.activeElement === document.querySelector(${JSON.stringify(titleField)})`);
    await chord(app, '\uE009', 'a');
    await keys(app, ...'Connexion : garder les champs');
    await app.click(`${DIALOG} textarea`);
    await chord(app, '\uE009', 'a');
    await keys(app, ...'Les champs restent remplis.');
    await app.click(await mark(app, `${DIALOG} button`, 'Ajouter'));
    await app.waitFor(`${text(`${DIALOG} [role=listbox]`)}.includes('dana')`);
    for (const theme of ['dark', 'light']) {
      await app.execute('document.documentElement.dataset.theme = arguments[0];', [theme]);
      await app.screenshot(`pull-request-picker-${theme}`);
    }
    await keys(app, ...'da', '\uE007');
    await app.waitFor(`${text(`${DIALOG} [role=group]`)}.includes('dana')`);
    await keys(app, '\uE00C');
    for (const theme of ['dark', 'light']) {
      await app.execute('document.documentElement.dataset.theme = arguments[0];', [theme]);
      await app.screenshot(`pull-request-dialog-filled-${theme}`);
    }
    await app.click(await mark(app, `${DIALOG} button[type=submit]`, 'Créer la pull request'));
    await app.waitFor(`return document.querySelector(${JSON.stringify(DIALOG)}) === null`, 20000);

    const created = github.requests.find((request) => request.method === 'POST' && request.path === '/repos/o/r/pulls');
    assert.deepEqual(created.body, {
      base: 'main', body: 'Les champs restent remplis.', draft: false, head: 'feature/connexion',
      title: 'Connexion : garder les champs',
    });
    const asked = github.requests.find((request) => request.path === '/repos/o/r/pulls/5/requested_reviewers');
    assert.deepEqual(asked.body, { reviewers: ['cleo', 'dana'] });
    assert.equal(
      execFileSync('git', ['--git-dir', bare, 'rev-parse', 'feature/connexion'], { encoding: 'utf8' }).trim(),
      git('rev-parse', 'HEAD'),
    );
    await app.waitFor(`return document.querySelector('[aria-label="Détails de la pull request"]')?.textContent.includes('Connexion : garder les champs') ?? false`, 15000);
    assert.match(await app.execute(text('.hosting-rows')), /Connexion : garder les champs/u);

    // A push that fails creates nothing and says why.
    git('remote', 'set-url', '--push', 'origin', path.join(dirs.root, 'absent.git'));
    git('switch', '-q', '-c', 'feature/autre', 'main');
    git('commit', '-q', '--allow-empty', '-m', 'Autre travail');
    await keys(app, '\uE035');
    await sleep(1500);
    // From the sidebar's button this time.
    await openFromSidebar(app);
    await app.waitFor(`return document.querySelector(${JSON.stringify(titleField)})?.value === 'Autre travail'`);
    const posts = github.requests.filter((request) => request.method === 'POST').length;
    await app.click(await mark(app, `${DIALOG} button[type=submit]`, 'Créer la pull request'));
    await app.waitFor(`return document.querySelector(${JSON.stringify(DIALOG)} + ' [role=alert]')?.textContent === 'La branche n’a pas pu être envoyée : la pull request n’a pas été créée.'`, 20000);
    assert.equal(github.requests.filter((request) => request.method === 'POST').length, posts);
    assert.match(await dialogText(app), /Nouvelle pull request/u);
  } finally {
    await app.close();
    github.close();
    keyring.stop();
  }
});
