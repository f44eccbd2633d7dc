import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { installRecordingHandler, isolatedHome, keys, markNamed, sleep, startApp, startKeyring } from './harness.mjs';

// The browser sign-in returns to this fixed loopback port.
const REDIRECT = 'http://localhost:51789/callback';
const LISTENER = 'http://127.0.0.1:51789/callback';

function listen(handler) {
  const server = http.createServer(async (req, res) => {
    let body = '';
    for await (const chunk of req) body += chunk;
    const url = new URL(req.url, 'http://127.0.0.1');
    const reply = (status, value) => {
      res.writeHead(status, { 'content-type': 'application/json' });
      res.end(JSON.stringify(value));
    };
    handler({ req, url, body, form: new URLSearchParams(body), reply });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const base = (server) => `http://127.0.0.1:${server.address().port}`;

// GitHub's REST API and its device flow, on one server.
const github = { approved: false, polls: 0, deviceTokens: [] };
let githubServer;
// The Microsoft sign-in and the Azure DevOps services, on one server.
const azure = { exchanged: [] };
let azureServer;

async function startFakes() {
  githubServer = await listen(({ req, url, form, reply }) => {
    if (req.method === 'GET' && url.pathname === '/user') {
      const known = ['Bearer ghp_testtoken', 'Bearer gho_devicetoken'];
      return known.includes(req.headers.authorization)
        ? reply(200, { login: 'octocat', name: 'The Octocat' })
        : reply(401, { message: 'Bad credentials' });
    }
    if (req.method === 'POST' && url.pathname === '/login/device/code') {
      return reply(200, {
        device_code: 'device-123',
        user_code: 'WDJB-MJHT',
        verification_uri: `${base(githubServer)}/login/device`,
        expires_in: 900,
        interval: 1,
      });
    }
    if (req.method === 'POST' && url.pathname === '/login/oauth/access_token') {
      github.polls += 1;
      github.deviceTokens.push(form.get('device_code'));
      return github.approved
        ? reply(200, { access_token: 'gho_devicetoken', token_type: 'bearer', scope: 'repo,read:user' })
        : reply(200, { error: 'authorization_pending' });
    }
    reply(404, { message: 'Not Found' });
  });
  azureServer = await listen(({ req, url, form, reply }) => {
    if (req.method === 'POST' && url.pathname === '/organizations/oauth2/v2.0/token') {
      azure.exchanged.push(form.get('code'));
      return reply(200, { access_token: 'azure-access', refresh_token: 'azure-refresh', expires_in: 3600 });
    }
    if (req.headers.authorization !== 'Bearer azure-access') return reply(401, {});
    if (url.pathname === '/_apis/profile/profiles/me') return reply(200, { id: 'member-1', displayName: 'Ann Martin' });
    if (url.pathname === '/_apis/accounts' && url.searchParams.get('memberId') === 'member-1') {
      return reply(200, { count: 2, value: [{ accountName: 'kestrel' }, { accountName: 'halvorne' }] });
    }
    const connection = url.pathname.match(/^\/([^/]+)\/_apis\/connectionData$/);
    if (connection) return reply(200, { authenticatedUser: { providerDisplayName: `Ann Martin (${connection[1]})` } });
    reply(404, {});
  });
}

let app;
let opened;
let keyring;

before(async () => {
  await startFakes();
  const dirs = isolatedHome();
  opened = installRecordingHandler(dirs);
  keyring = startKeyring(dirs);
  app = await startApp({
    dirs,
    env: {
      ...keyring.env,
      GITHUB_API_URL: base(githubServer),
      GITHUB_AUTH_URL: base(githubServer),
      AZURE_DEVOPS_API_URL: base(azureServer),
      AZURE_DEVOPS_AUTH_URL: base(azureServer),
      SECRET_SERVICE: 'tarnbeck-e2e-accounts',
      TARNBECK_GITHUB_CLIENT_ID: 'Iv1.e2e-github',
      TARNBECK_AZURE_CLIENT_ID: 'e2e-azure-client',
    },
  });
  await app.waitFor("return document.querySelector('.home') !== null");
  await app.waitFor('return document.fonts.status === "loaded"');
  await sleep(800);
  await app.click('nav[aria-label="Navigation"] button.identity');
  // The settings page's code loads on first need.
  await app.click(await markNamed(app, 'nav[aria-label="Sections des paramètres"] a', 'Comptes'));
  await app.waitFor("return document.querySelector('#comptes [data-service=\"github\"]') !== null");
});

after(async () => {
  await app?.close();
  keyring?.stop();
  githubServer?.close();
  azureServer?.close();
});

const settingsFile = () => JSON.parse(fs.readFileSync(path.join(app.dirs.app, 'atlassian.json'), 'utf8'));

// Clicks the button of a service block whose text or accessible name is the label, as a user would.
async function press(service, label) {
  await app.waitFor(`return [...document.querySelectorAll('[data-service="${service}"] button')].some(
    (b) => !b.disabled && (b.textContent.trim() === ${JSON.stringify(label)} || b.getAttribute('aria-label') === ${JSON.stringify(label)}))`);
  const element = await app.execute(
    `return [...document.querySelectorAll('[data-service="${service}"] button')].find(
      (b) => b.textContent.trim() === arguments[0] || b.getAttribute('aria-label') === arguments[0]);`,
    [label],
  );
  await click(element);
}

// Scrolled to as the user would, then clicked.
async function click(element) {
  await app.execute('arguments[0].scrollIntoView({ block: "center" });', [element]);
  await sleep(200);
  await app.wd('POST', `/session/${app.id}/element/${Object.values(element)[0]}/click`, {});
}

async function pressMenuItem(label) {
  await app.waitFor(`return document.querySelector('[role="menu"]') !== null`);
  const element = await app.execute(
    `return [...document.querySelectorAll('[role="menu"] button')].find((b) => b.textContent.trim() === arguments[0]);`,
    [label],
  );
  await click(element);
}

const blockText = (service) => app.execute(`return document.querySelector('[data-service="${service}"]').textContent;`);

async function waitForText(service, text, timeoutMs = 15000) {
  await app.waitFor(
    `return document.querySelector('[data-service="${service}"]').textContent.replace(/\\s+/g, ' ').includes(${JSON.stringify(text)})`,
    timeoutMs,
  );
}

async function screenshots(name, service) {
  await app.execute(`document.querySelector('[data-service="${service}"]').scrollIntoView({ block: 'center' });`);
  for (const theme of ['light', 'dark']) {
    await app.execute('document.documentElement.dataset.theme = arguments[0];', [theme]);
    await sleep(400);
    await app.screenshot(`${name}-${theme}`);
  }
}

test('GitHub connects with a personal access token typed in the accounts section', async () => {
  assert.match(await blockText('github'), /Pas encore connecté/);
  await press('github', 'Méthode de connexion à GitHub');
  await pressMenuItem('Avec un jeton d’accès personnel');
  // The chosen form takes the focus: the token is typed straight away.
  await app.waitFor(`return document.activeElement === document.querySelector('[data-service="github"] input[type="password"]')`);

  // A wrong token is refused by the service and stays in its field.
  await keys(app, ...'ghp_wrong');
  await press('github', 'Se connecter');
  await waitForText('github', 'La connexion est refusée ou a expiré : reconnectez le compte dans les paramètres.');
  assert.equal(await app.execute(`return document.querySelector('[data-service="github"] input[type="password"]').value;`), 'ghp_wrong');

  await app.execute(`document.querySelector('[data-service="github"] input[type="password"]').select();`);
  await app.type('[data-service="github"] input[type="password"]', 'ghp_testtoken\uE007');
  await waitForText('github', 'Connecté');
  await waitForText('github', 'github.com · connecté en tant que octocat · jeton d’accès personnel');
  assert.deepEqual(settingsFile().github, { displayName: 'octocat', method: 'apiToken' });
  await screenshots('accounts-github-token', 'github');
});

test('a GitHub device sign-in shows the code to type and ends connected', async () => {
  await press('github', 'Déconnecter');
  await app.waitFor(`return document.querySelector('[data-service="github"] .badge') === null`);
  assert.equal(settingsFile().github, undefined);

  await press('github', 'Se connecter avec GitHub');
  await app.waitFor(
    `return document.querySelector('[data-service="github"] [aria-label="Code à saisir sur GitHub"]')?.textContent === 'WDJB-MJHT'`,
  );
  await waitForText('github', 'En attente de l’autorisation sur GitHub… Le code expire dans 15 min.');
  await screenshots('accounts-github-device', 'github');

  await press('github', 'Copier le code et ouvrir GitHub');
  await app.waitFor(`return [...document.querySelectorAll('[data-service="github"] button')].some((b) => b.textContent.includes('ouvrir GitHub'))`);
  const deadline = Date.now() + 10000;
  while (!opened().includes(`${base(githubServer)}/login/device`) && Date.now() < deadline) await sleep(100);
  assert.ok(opened().includes(`${base(githubServer)}/login/device`), opened());

  // The user approves on the page; the next poll gets the token.
  assert.ok(github.polls >= 1);
  github.approved = true;
  await waitForText('github', 'github.com · connecté en tant que octocat');
  assert.doesNotMatch(await blockText('github'), /jeton d’accès personnel/);
  assert.deepEqual(settingsFile().github, { displayName: 'octocat', method: 'oauth' });
  assert.ok(github.deviceTokens.every((code) => code === 'device-123'));
});

test('an Azure DevOps browser sign-in offers two organisations and connects the chosen one', async () => {
  const before = opened().split('\n').filter(Boolean).length;
  await press('azure', 'Se connecter avec Microsoft');
  await waitForText('azure', 'En attente de votre autorisation dans le navigateur…');

  // Playing the browser: the sign-in page sends the code back to the loopback listener.
  const deadline = Date.now() + 10000;
  let address;
  while (!address && Date.now() < deadline) {
    address = opened().split('\n').filter(Boolean).slice(before).find((line) => line.includes('/oauth2/v2.0/authorize'));
    if (!address) await sleep(100);
  }
  assert.ok(address, opened());
  const authorize = new URL(address);
  assert.equal(authorize.searchParams.get('redirect_uri'), REDIRECT);
  const back = await fetch(`${LISTENER}?code=azure-code&state=${encodeURIComponent(authorize.searchParams.get('state'))}`);
  assert.equal(back.status, 200);

  await app.waitFor(`return document.querySelector('[data-service="azure"] [role="group"] button') !== null`, 15000);
  const choices = await app.execute(
    `return [...document.querySelectorAll('[data-service="azure"] [role="group"] button')].map((b) => b.textContent.replace(/\\s+/g, ' ').trim());`,
  );
  assert.deepEqual(choices.slice(0, 2), ['halvorne dev.azure.com/halvorne', 'kestrel dev.azure.com/kestrel']);
  assert.deepEqual(azure.exchanged, ['azure-code']);
  await screenshots('accounts-azure-organisations', 'azure');

  const kestrel = await app.execute(
    `return [...document.querySelectorAll('[data-service="azure"] [role="group"] button')].find((b) => b.textContent.includes('kestrel'));`,
  );
  await click(kestrel);
  await waitForText('azure', 'dev.azure.com/kestrel · connecté en tant que Ann Martin (kestrel)');
  assert.deepEqual(settingsFile().azure, { organization: 'kestrel', displayName: 'Ann Martin (kestrel)', method: 'oauth' });
  await screenshots('accounts-connected', 'azure');
});
