import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { test } from 'node:test';

import { isolatedHome, startApp, startKeyring } from './harness.mjs';

// GitHub's REST API for one repository "o/r" with two open pull requests and two runs.
async function startGitHub() {
  const seen = [];
  const routes = {
    '/user': { login: 'ann' },
    '/repos/o/r/pulls?state=open&sort=updated&direction=desc&per_page=100&page=1': [
      { number: 1, title: 'Première', head: { ref: 'feature' }, base: { ref: 'main' } },
      { number: 2, title: 'Seconde', head: { ref: 'docs' }, base: { ref: 'main' } },
    ],
    '/repos/o/r/actions/runs?per_page=50': {
      workflow_runs: [
        { id: 12, run_number: 12, head_branch: 'feature', status: 'completed', conclusion: 'failure' },
        { id: 11, run_number: 11, head_branch: 'feature', status: 'completed', conclusion: 'success' },
      ],
    },
  };
  const server = http.createServer((request, response) => {
    seen.push({ target: request.url, authorization: request.headers.authorization });
    const body = routes[request.url];
    response.writeHead(body === undefined ? 404 : 200, { 'content-type': 'application/json' });
    response.end(JSON.stringify(body ?? { message: 'Not Found' }));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { seen, url: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

const repository = { forge: 'github', workspace: 'o', slug: 'r' };

test('a GitHub token connects, shows in the settings, lists pull requests with their builds and disconnects', async () => {
  const dirs = isolatedHome();
  const keyring = startKeyring(dirs);
  const github = await startGitHub();
  const env = { ...keyring.env, GITHUB_API_URL: github.url, SECRET_SERVICE: 'tarnbeck-e2e' };
  const settingsFile = path.join(dirs.app, 'atlassian.json');
  let app = await startApp({ dirs, env });
  try {
    await app.waitFor("return typeof window.__TARNBECK_IPC__?.invoke === 'function'");
    assert.deepEqual(await app.invoke('connect_github', { token: ' tok\n' }), {
      value: { displayName: 'ann', method: 'token' },
    });
    assert.deepEqual(github.seen, [{ target: '/user', authorization: 'Bearer tok' }]);
    const settings = (await app.invoke('atlassian_settings')).value;
    assert.deepEqual(settings.github, { displayName: 'ann', method: 'token' });
    for (const other of ['jira', 'bitbucket', 'gitlab', 'azure']) assert.equal(settings[other], null, other);
    assert.equal(settings.linkIssues, true);
    const file = fs.readFileSync(settingsFile, 'utf8');
    assert.equal(JSON.parse(file).github.method, 'apiToken');
    assert.ok(!file.includes('tok"'), 'the token never goes into the settings file');

    // After a restart the token comes back from the keyring.
    await app.close();
    app = await startApp({ dirs, env });
    await app.waitFor("return typeof window.__TARNBECK_IPC__?.invoke === 'function'");
    const pulls = (await app.invoke('pull_requests', repository)).value;
    assert.deepEqual(
      pulls.map((pull) => [pull.id, pull.title, pull.sourceBranch, pull.build]),
      [
        [1, 'Première', 'feature', 'failed'],
        [2, 'Seconde', 'docs', null],
      ],
    );
    for (const request of github.seen) assert.equal(request.authorization, 'Bearer tok', request.target);

    const requestsBefore = github.seen.length;
    assert.deepEqual(await app.invoke('disconnect_github'), { value: null });
    assert.equal(github.seen.length, requestsBefore, 'disconnecting contacts no service');
    assert.equal((await app.invoke('atlassian_settings')).value.github, null);
    assert.equal(JSON.parse(fs.readFileSync(settingsFile, 'utf8')).github, undefined);
    const refused = await app.invoke('pull_requests', repository);
    assert.equal(refused.error?.code, 'notConnected', JSON.stringify(refused));
    assert.equal(github.seen.length, requestsBefore);
  } finally {
    await app.close();
    github.close();
    keyring.stop();
  }
});
