import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import http from 'node:http';
import path from 'node:path';
import { test } from 'node:test';

import { clickSoon, isolatedHome, mark, openRepositoryTab, sleep, startApp, startKeyring } from './harness.mjs';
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
