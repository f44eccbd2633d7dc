import { describe, expect, it } from 'vitest';
import { fakeIpc } from '../gateways/fakeIpc';
import { createHostingGateway, openableAddress } from '../gateways/hosting';
import { createShellGateway } from '../gateways/shell';
import { Backoff } from './backoff';
import { defaultHostingSettings, HostingStore } from './hostingStore.svelte';
import { TimedCache } from './timedCache';
import type { HostingSettingsDto } from './types';

type Answers = Parameters<typeof fakeIpc>[0];

const failure = (code: string, message = '') => ({ code, message });

const settled = (): HostingSettingsDto => ({
  ...defaultHostingSettings,
  oauth: { jira: true, bitbucket: true, gitlab: true, github: true, azure: true },
});

// A store over the real gateway, whose bridge answers from the table.
function storeWith(answers: Answers = {}) {
  const bridge = fakeIpc({ atlassian_settings: () => settled(), ...answers });
  const store = new HostingStore(createHostingGateway(createShellGateway(bridge.ipc), bridge.ipc));
  const calls = (name: string) => bridge.calls.filter((call) => call.name === name);
  return { store, calls, bridge };
}

// A command answered only when the test says so.
function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

const flush = () => new Promise((resolve) => setTimeout(resolve));

describe('HostingStore', () => {
  it('starts from the defaults, silently, when the settings cannot be read', async () => {
    const { store, calls } = storeWith({
      atlassian_settings: () => {
        throw failure('storage', 'disque plein');
      },
    });
    await store.initialize();
    expect(store.loaded).toBe(true);
    expect(store.settings).toEqual(defaultHostingSettings);
    expect(Object.values(store.settings.oauth).every((on) => on === false)).toBe(true);
    expect(['jira', 'bitbucket', 'gitlab', 'github', 'azure'].some((p) => store.connectedTo(p as never))).toBe(false);
    expect(calls('jira_projects')).toHaveLength(0);
  });

  it('links issues only while a Jira account sees projects and linking is on', async () => {
    const jira = { site: 'https://t.atlassian.net', email: '', displayName: 'Ann', method: 'oauth' as const };
    let keys: string[] = [];
    const { store } = storeWith({
      atlassian_settings: () => ({ ...settled(), jira }),
      jira_projects: () => keys,
    });
    await store.initialize();
    expect(store.linking).toBe(false);
    keys = ['ABC', 'XY'];
    await store.loadProjects();
    expect([...store.projects]).toEqual(['ABC', 'XY']);
    expect(store.linking).toBe(true);
    store.settings = { ...store.settings, linkIssues: false };
    expect(store.linking).toBe(false);
  });

  it('reloads a forge’s repositories after a connection even though a list was loaded', async () => {
    const { store, calls } = storeWith({
      hosted_repositories: () => [{ workspace: 'acme', slug: 'site', name: 'site' }],
      connect_gitlab: () => ({ displayName: 'Ann', method: 'token' }),
    });
    await store.loadRepositories('gitlab');
    expect(store.hosted.gitlab.repositories).toHaveLength(1);
    await store.loadRepositories('gitlab');
    expect(calls('hosted_repositories')).toHaveLength(1);

    await store.connectGitLab(' glpat-x ');
    expect(calls('connect_gitlab')[0].args).toEqual({ token: ' glpat-x ' });
    expect(store.settings.gitlab).toEqual({ displayName: 'Ann', method: 'token' });
    expect(store.hosted.gitlab).toEqual({ repositories: null, loading: false, failure: null });
    await store.loadRepositories('gitlab');
    expect(calls('hosted_repositories')).toHaveLength(2);
  });

  it('asks once while a list loads, keeps the old list with the failure text, and asks again when forced', async () => {
    let answer = deferred<unknown>();
    const { store, calls } = storeWith({ hosted_repositories: () => answer.promise });
    const first = store.loadRepositories('github');
    void store.loadRepositories('github', true);
    expect(calls('hosted_repositories')).toHaveLength(1);
    expect(store.hosted.github.loading).toBe(true);
    answer.resolve([{ workspace: 'a', slug: 'b', name: 'b' }]);
    await first;

    answer = deferred();
    const second = store.loadRepositories('github', true);
    expect(store.hosted.github).toMatchObject({ loading: true, failure: null });
    expect(store.hosted.github.repositories).toHaveLength(1);
    answer.reject(failure('rateLimited'));
    await second;
    expect(store.hosted.github).toEqual({
      repositories: [{ workspace: 'a', slug: 'b', name: 'b' }],
      loading: false,
      failure: 'Le service limite les appels pour le moment : Tarnbeck réessaiera un peu plus tard.',
    });
    await store.loadRepositories('github', true);
    expect(calls('hosted_repositories')).toHaveLength(3);
  });

  it('drops a list that arrives after the account changed', async () => {
    const answer = deferred<unknown>();
    const { store } = storeWith({
      hosted_repositories: () => answer.promise,
      disconnect_azure: () => null,
    });
    const loading = store.loadRepositories('azure');
    await store.disconnectAzure();
    answer.resolve([{ workspace: 'old/p', slug: 'r', name: 'r' }]);
    await loading;
    expect(store.hosted.azure).toEqual({ repositories: null, loading: false, failure: null });
  });

  it('forgets every cached list and only that service’s back-off', () => {
    const { store } = storeWith();
    store.pullRequestCache.set('github:a/b', []);
    store.pipelineCache.set('gitlab:c/d', []);
    store.backoffs.gitlab.refused();
    store.backoffs.github.refused();
    store.forget('gitlab');
    expect(store.pullRequestCache.get('github:a/b')).toBeUndefined();
    expect(store.pipelineCache.get('gitlab:c/d')).toBeUndefined();
    expect(store.backoffs.gitlab.wait).toBe(0);
    expect(store.backoffs.github.wait).toBe(120_000);
  });

  it('fetches an issue once, and asks again after a failure', async () => {
    let fail = true;
    const { store, calls } = storeWith({
      jira_issue: ({ key }) => (fail ? Promise.reject(failure('notFound')) : { key, summary: 's' }),
    });
    const [a, b] = [store.issue('ABC-1'), store.issue('ABC-1')];
    expect(a).toBe(b);
    await expect(a).rejects.toEqual(failure('notFound'));
    expect(calls('jira_issue')).toHaveLength(1);
    fail = false;
    await expect(store.issue('ABC-1')).resolves.toMatchObject({ key: 'ABC-1' });
    await store.issue('ABC-1');
    expect(calls('jira_issue')).toHaveLength(2);
  });

  it('moves the linking switch at once and puts it back when the change is refused', async () => {
    const answer = deferred<unknown>();
    const { store } = storeWith({ set_link_issues: () => answer.promise });
    await store.initialize();
    const change = store.setLinkIssues(false);
    expect(store.settings.linkIssues).toBe(false);
    answer.reject(failure('storage', 'lecture seule'));
    await expect(change).rejects.toEqual(failure('storage', 'lecture seule'));
    expect(store.settings.linkIssues).toBe(true);
  });

  it('ends a waiting browser sign-in as cancelled and returns to idle', async () => {
    const waiting = deferred<unknown>();
    let opened: unknown = null;
    const { store, calls } = storeWith({
      begin_atlassian_authorization: () => 'https://gitlab.com/oauth/authorize?state=s',
      complete_gitlab_authorization: () => waiting.promise,
      cancel_atlassian_authorization: () => {
        waiting.reject(failure('cancelled', 'l’échange a été arrêté'));
        return null;
      },
      'shell:opener.open': ({ url }) => {
        opened = url;
        throw 'no browser';
      },
    });
    const signIn = store.authorizeGitLab();
    await flush();
    expect(calls('begin_atlassian_authorization')[0].args).toEqual({ product: 'gitlab' });
    expect(store.authorizing).toBe('gitlab');
    expect(store.authorizationUrl).toBe('https://gitlab.com/oauth/authorize?state=s');
    expect(opened).toBe('https://gitlab.com/oauth/authorize?state=s');
    await store.cancelAuthorization();
    await expect(signIn).rejects.toMatchObject({ code: 'cancelled' });
    expect(store.authorizing).toBeNull();
    expect(store.authorizationUrl).toBeNull();
    expect(store.settings.gitlab).toBeNull();
  });

  it('offers the Jira sites, keeps them on a refused choice and connects the chosen one', async () => {
    const sites = [
      { id: 'a1', url: 'https://a.atlassian.net', name: 'A' },
      { id: 'b2', url: 'https://b.atlassian.net', name: 'B' },
    ];
    const account = { site: 'https://b.atlassian.net', email: '', displayName: 'Ann', method: 'oauth' };
    const { store, calls } = storeWith({
      begin_atlassian_authorization: () => 'https://auth.atlassian.com/authorize',
      complete_jira_authorization: () => ({ kind: 'chooseSite', sites }),
      choose_jira_site: ({ id }) => (id === 'b2' ? account : Promise.reject(failure('invalidReference'))),
      jira_projects: () => ['ABC'],
    });
    await store.authorizeJira();
    expect(store.authorizing).toBeNull();
    expect(store.jiraSites).toEqual(sites);
    await expect(store.chooseJiraSite('B2')).rejects.toMatchObject({ code: 'invalidReference' });
    expect(store.jiraSites).toEqual(sites);
    await store.chooseJiraSite('b2');
    expect(store.jiraSites).toBeNull();
    expect(store.settings.jira).toEqual(account);
    expect([...store.projects]).toEqual(['ABC']);
    expect(calls('choose_jira_site').map((call) => call.args)).toEqual([{ id: 'B2' }, { id: 'b2' }]);
  });

  it('records the Azure DevOps organisation chosen after a sign-in', async () => {
    const { store } = storeWith({
      begin_atlassian_authorization: () => 'https://login.microsoftonline.com/x',
      complete_azure_authorization: () => ({ kind: 'chooseOrganization', organizations: ['halvorne', 'kestrel'] }),
      choose_azure_organization: ({ name }) => ({ organization: name, displayName: 'Ann', method: 'oauth' }),
    });
    await store.authorizeAzure();
    expect(store.azureOrganizations).toEqual(['halvorne', 'kestrel']);
    await store.chooseAzureOrganization('kestrel');
    expect(store.azureOrganizations).toBeNull();
    expect(store.settings.azure).toEqual({ organization: 'kestrel', displayName: 'Ann', method: 'oauth' });
    expect(store.azureConnected).toBe(true);
  });

  it('shows the device code while GitHub waits and clears it once connected', async () => {
    const waiting = deferred<unknown>();
    const { store, calls } = storeWith({
      begin_github_authorization: () => ({ userCode: 'WDJB-MJHT', verificationUri: 'https://github.com/login/device', expiresIn: 900 }),
      complete_github_authorization: () => waiting.promise,
    });
    store.azureOrganizations = ['kept'];
    const signIn = store.authorizeGitHub();
    await flush();
    expect(store.authorizing).toBe('github');
    expect(store.deviceCode?.userCode).toBe('WDJB-MJHT');
    expect(store.authorizationUrl).toBe('https://github.com/login/device');
    expect(store.azureOrganizations).toEqual(['kept']);
    // The page opens it when the user copies the code, not before.
    expect(calls('shell:opener.open')).toHaveLength(0);
    waiting.resolve({ displayName: 'octocat', method: 'oauth' });
    await signIn;
    expect([store.authorizing, store.deviceCode, store.authorizationUrl]).toEqual([null, null, null]);
    expect(store.githubConnected).toBe(true);
  });

  it('leaves everything as it was when a disconnection fails', async () => {
    const { store } = storeWith({
      atlassian_settings: () => ({ ...settled(), github: { displayName: 'octocat', method: 'token' } }),
      hosted_repositories: () => [{ workspace: 'o', slug: 'r', name: 'r' }],
      disconnect_github: () => Promise.reject(failure('storage', 'trousseau verrouillé')),
    });
    await store.initialize();
    await store.loadRepositories('github');
    await expect(store.disconnectGitHub()).rejects.toMatchObject({ code: 'storage' });
    expect(store.settings.github).toEqual({ displayName: 'octocat', method: 'token' });
    expect(store.hosted.github.repositories).toHaveLength(1);
  });
});

describe('Backoff', () => {
  it('waits 120 s after a refusal, doubles up to 900 s, and a success resets it', () => {
    const backoff = new Backoff();
    const waits = [1, 2, 3, 4, 5].map(() => (backoff.refused(), backoff.wait / 1000));
    expect(waits).toEqual([120, 240, 480, 900, 900]);
    expect(backoff.delay(30_000)).toBe(900_000);
    backoff.succeeded();
    expect(backoff.delay(30_000)).toBe(30_000);
  });
});

describe('TimedCache', () => {
  it('serves an entry while it is younger than its lifetime, then drops it', () => {
    let now = 1_000;
    const cache = new TimedCache<number[]>(30_000, () => now);
    cache.set('k', [1]);
    now += 29_999;
    expect(cache.get('k')).toEqual([1]);
    now += 1;
    expect(cache.get('k')).toBeUndefined();
    now -= 1;
    expect(cache.get('k')).toBeUndefined();
  });
});

describe('openableAddress', () => {
  it.each([
    ['https://github.com/login/device', 'https://github.com/login/device'],
    ['http://127.0.0.1:51789/callback', 'http://127.0.0.1:51789/callback'],
    ['http://localhost/x', 'http://localhost/x'],
    ['http://github.com/login/device', null],
    ['http://127.0.0.1.example.org/', null],
    ['http://localhost@example.org/', null],
    ['file:///etc/passwd', null],
    ['javascript:alert(1)', null],
    ['github.com/login/device', null],
  ])('%s', (address, expected) => {
    expect(openableAddress(address)).toBe(expected);
  });
});
