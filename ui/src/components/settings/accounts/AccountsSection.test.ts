import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/svelte';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { HostingProduct } from '../../../lib/gateways/types';
import { expiryMinutes, projectsNote, statusLine, tokenPage } from '../../../lib/hosting/accountTexts';
import { defaultHostingSettings } from '../../../lib/hosting/hostingStore.svelte';
import { hostingStoreForTests } from '../../../lib/hosting/testStore';
import type { HostingSettingsDto } from '../../../lib/hosting/types';
import { stubAnimations } from '../../../lib/testAnimations';
import AccountsSection from './AccountsSection.svelte';

beforeAll(() => stubAnimations());

afterEach(() => {
  cleanup();
  document.body.replaceChildren();
  Reflect.deleteProperty(navigator, 'clipboard');
});

const ALL_BROWSER = { jira: true, bitbucket: true, gitlab: true, github: true, azure: true };
const JIRA = { site: 'https://acme.atlassian.net', email: 'ann@acme.fr', displayName: 'Ann', method: 'token' as const };

function mount(answers: Parameters<typeof hostingStoreForTests>[0] = {}, settings: Partial<HostingSettingsDto> = {}) {
  const { store, bridge } = hostingStoreForTests(answers, { oauth: ALL_BROWSER, ...settings });
  render(AccountsSection, { atlassian: store });
  const opened = () => bridge.calls.filter((call) => call.name === 'shell:opener.open').map((call) => call.args.url);
  return { store, bridge, opened };
}

const block = (product: HostingProduct) => document.querySelector<HTMLElement>(`[data-service="${product}"]`)!;
const inBlock = (product: HostingProduct) => within(block(product));

function withClipboard(writeText: (text: string) => Promise<void>) {
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
}

async function useToken(product: HostingProduct, name: string) {
  await fireEvent.click(inBlock(product).getByRole('button', { name: `Méthode de connexion à ${name}` }));
  const menu = await screen.findByRole('menu', { name: `Méthode de connexion à ${name}` });
  await fireEvent.click(within(menu).getAllByRole('menuitemcheckbox')[1]);
}

// A command that answers when the test says so.
function waiting<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((yes, no) => ((resolve = yes), (reject = no)));
  return { promise, resolve, reject };
}

describe('AccountsSection', () => {
  it('leads with the token form where browser sign-in is not configured, and says why once', async () => {
    mount({}, { oauth: { ...ALL_BROWSER, github: false } });
    const section = document.getElementById('comptes')!;
    const why = 'La connexion par le navigateur n’est pas configurée dans cette version de Tarnbeck';
    expect(section.textContent!.split(why)).toHaveLength(2);
    expect(section.querySelector('.line')!.textContent!.replace(/\s+/gu, ' ')).toContain(`${why} pour GitHub : il se connecte avec un jeton.`);
    const github = inBlock('github');
    expect((github.getByLabelText('Jeton d’accès personnel') as HTMLInputElement).type).toBe('password');
    expect(block('github').textContent).toContain('créez un jeton avec les accès « repo » et « read:user »');
    expect(block('github').textContent).not.toContain('Aucun jeton à créer');
    expect(github.queryByRole('button', { name: 'Se connecter avec GitHub' })).toBeNull();
    expect(github.queryByRole('button', { name: 'Méthode de connexion à GitHub' })).toBeNull();
    expect(inBlock('gitlab').getByRole('button', { name: 'Se connecter avec GitLab' })).toBeTruthy();
  });

  it('says once that every service connects with a token when no browser sign-in is configured', () => {
    mount({}, { oauth: { jira: false, bitbucket: false, gitlab: false, github: false, azure: false } });
    expect(document.querySelector('#comptes .line')!.textContent!.replace(/\s+/gu, ' ')).toContain(
      'Azure DevOps avec un jeton : la connexion par le navigateur n’est pas configurée dans cette version de Tarnbeck.',
    );
    for (const product of ['jira', 'bitbucket', 'gitlab', 'github', 'azure'] as const) {
      expect(block(product).querySelector('.token-form input')).not.toBeNull();
    }
  });

  it('puts the focus in the token form chosen from the menu', async () => {
    mount();
    await useToken('jira', 'Jira');
    await waitFor(() => expect(document.activeElement).toBe(inBlock('jira').getByLabelText('Site Jira')));
  });

  it('ticks the chosen method in a menu placed under the button’s right edge', async () => {
    mount();
    const button = inBlock('azure').getByRole('button', { name: 'Méthode de connexion à Azure Repos' });
    button.getBoundingClientRect = () => ({ right: 700, bottom: 300 }) as DOMRect;
    await fireEvent.click(button);
    const menu = screen.getByRole('menu', { name: 'Méthode de connexion à Azure Repos' });
    expect(button.getAttribute('aria-expanded')).toBe('true');
    expect([menu.style.left, menu.style.top]).toEqual(['460px', '304px']);
    const items = within(menu).getAllByRole('menuitemcheckbox');
    expect(items.map((item) => [item.textContent?.trim(), item.getAttribute('aria-checked')])).toEqual([
      ['Avec un compte Microsoft (recommandé)', 'true'],
      ['Avec un jeton d’accès personnel', 'false'],
    ]);
  });

  it('keeps “Se connecter” disabled until every field holds more than spaces', async () => {
    mount();
    await useToken('jira', 'Jira');
    const jira = inBlock('jira');
    const submit = jira.getByRole('button', { name: 'Se connecter' }) as HTMLButtonElement;
    await fireEvent.input(jira.getByLabelText('Adresse e-mail du compte Atlassian'), { target: { value: 'ann@acme.fr' } });
    await fireEvent.input(jira.getByLabelText('Jeton d’API'), { target: { value: 'ATATT' } });
    await fireEvent.input(jira.getByLabelText('Site Jira'), { target: { value: '   ' } });
    expect(submit.disabled).toBe(true);
    await fireEvent.input(jira.getByLabelText('Site Jira'), { target: { value: 'acme' } });
    expect(submit.disabled).toBe(false);
  });

  it('keeps the token after a refused connection and empties only the token after a success', async () => {
    let refuse = true;
    const { bridge } = mount({
      disconnect_azure: () => null,
      connect_azure: ({ organization }) =>
        refuse
          ? Promise.reject({ code: 'invalidAccount', message: 'l’adresse e-mail ou le jeton est invalide' })
          : { organization, displayName: 'Ann', method: 'token' },
    });
    await useToken('azure', 'Azure Repos');
    const azure = inBlock('azure');
    const organization = azure.getByLabelText('Organisation') as HTMLInputElement;
    const token = azure.getByLabelText('Jeton d’accès personnel') as HTMLInputElement;
    await fireEvent.input(organization, { target: { value: 'halvorne' } });
    await fireEvent.input(token, { target: { value: 'pat-1' } });
    await fireEvent.submit(token.form!);
    expect(await azure.findByRole('alert')).toHaveProperty(
      'textContent',
      'Indiquez l’adresse e-mail de votre compte Atlassian et un jeton d’API complet.',
    );
    expect(token.value).toBe('pat-1');

    refuse = false;
    await fireEvent.click(azure.getByRole('button', { name: 'Se connecter' }));
    await waitFor(() => expect(inBlock('azure').getByText('Connecté')).toBeTruthy());
    expect(inBlock('azure').getByText('dev.azure.com/halvorne · connecté en tant que Ann · jeton d’accès personnel')).toBeTruthy();
    expect(bridge.calls.filter((call) => call.name === 'connect_azure').map((call) => call.args)).toEqual([
      { organization: 'halvorne', token: 'pat-1' },
      { organization: 'halvorne', token: 'pat-1' },
    ]);
    // Back to the form: the organisation stayed, the token went.
    await fireEvent.click(inBlock('azure').getByRole('button', { name: 'Déconnecter' }));
    await useToken('azure', 'Azure Repos');
    expect((inBlock('azure').getByLabelText('Organisation') as HTMLInputElement).value).toBe('halvorne');
    expect((inBlock('azure').getByLabelText('Jeton d’accès personnel') as HTMLInputElement).value).toBe('');
  });

  it('counts the device code’s minutes from its first answer', async () => {
    const device = (expiresIn: number) => ({ userCode: 'WDJB-MJHT', verificationUri: 'https://github.com/login/device', expiresIn });
    const { store } = mount();
    store.authorizing = 'github';
    store.deviceCode = device(900);
    const github = inBlock('github');
    expect((await github.findByRole('status')).textContent).toContain('Le code expire dans 15 min.');
    expect(github.getByRole('textbox', { name: 'Code à saisir sur GitHub' }).textContent).toBe('WDJB-MJHT');
    expect(github.getByText(/^Saisissez ce code sur github\.com\/login\/device pour autoriser Tarnbeck/)).toBeTruthy();
    store.deviceCode = device(20);
    await waitFor(() => expect(github.getByRole('status').textContent).toContain('Le code expire dans 1 min.'));
    expect([expiryMinutes(89), expiryMinutes(90), expiryMinutes(0)]).toEqual([1, 2, 1]);
  });

  it('copies the code and opens the page, and shows the page when the browser cannot be opened', async () => {
    const copied: string[] = [];
    withClipboard(async (text) => void copied.push(text));
    const { store } = mount({
      'shell:opener.open': () => {
        throw 'no browser';
      },
    });
    store.authorizing = 'github';
    store.deviceCode = { userCode: 'WDJB-MJHT', verificationUri: 'https://github.com/login/device', expiresIn: 900 };
    const github = inBlock('github');
    await fireEvent.click(await github.findByRole('button', { name: 'Copier le code et ouvrir GitHub' }));
    expect(await github.findByRole('button', { name: 'Code copié · ouvrir GitHub' })).toBeTruthy();
    expect(copied).toEqual(['WDJB-MJHT']);
    expect(await screen.findByText('Ouvrez cette page dans votre navigateur : https://github.com/login/device')).toBeTruthy();
  });

  it('lists four project keys and counts the others', () => {
    mount({}, { jira: JIRA });
    expect(inBlock('jira').getByText('Aucun projet accessible avec ce compte pour l’instant.')).toBeTruthy();
    expect(projectsNote(['AB', 'CD', 'EF', 'GH', 'IJ', 'KL'])).toBe(
      'Clés reconnues dans les messages et les noms de branche : AB-…, CD-…, EF-…, GH-… et 2 autres projets',
    );
    expect(projectsNote(['AB', 'CD'])).toBe('Clés reconnues dans les messages et les noms de branche : AB-…, CD-…');
  });

  it('shows the linking switch with the store’s projects and puts it back when saving fails', async () => {
    const { store } = mount(
      { set_link_issues: () => Promise.reject({ code: 'storage', message: 'disque plein' }) },
      { jira: JIRA },
    );
    store.projects = new Set(['AB', 'CD', 'EF', 'GH', 'IJ', 'KL']);
    const jira = inBlock('jira');
    expect(await jira.findByText(/AB-…, CD-…, EF-…, GH-… et 2 autres projets$/)).toBeTruthy();
    const box = jira.getByRole('checkbox', { name: 'Relier les commits et les branches aux tickets' }) as HTMLInputElement;
    expect(box.checked).toBe(true);
    await fireEvent.click(box);
    expect((await jira.findByRole('alert')).textContent).toBe('Impossible d’enregistrer vos réglages : disque plein');
    expect(box.checked).toBe(true);
  });

  it('waits for the browser, copies its address, and returns to the sign-in button on cancel without a failure', async () => {
    const completion = waiting();
    const { opened } = mount({
      begin_atlassian_authorization: () => 'https://gitlab.com/oauth/authorize?state=s',
      complete_gitlab_authorization: () => completion.promise,
      cancel_atlassian_authorization: () => {
        completion.reject({ code: 'cancelled', message: 'l’échange a été arrêté' });
        return null;
      },
    });
    const gitlab = inBlock('gitlab');
    await fireEvent.click(gitlab.getByRole('button', { name: 'Se connecter avec GitLab' }));
    expect((await gitlab.findByRole('status')).textContent).toContain('En attente de votre autorisation dans le navigateur…');
    expect(opened()).toEqual(['https://gitlab.com/oauth/authorize?state=s']);
    // Every other sign-in waits for this one.
    expect((inBlock('github').getByRole('button', { name: 'Se connecter avec GitHub' }) as HTMLButtonElement).disabled).toBe(true);
    expect((inBlock('jira').getByRole('button', { name: 'Méthode de connexion à Jira' }) as HTMLButtonElement).disabled).toBe(true);

    await fireEvent.click(gitlab.getByRole('button', { name: 'Copier l’adresse' }));
    expect(
      await screen.findByText('Ouvrez cette adresse dans votre navigateur : https://gitlab.com/oauth/authorize?state=s'),
    ).toBeTruthy();

    await fireEvent.click(gitlab.getByRole('button', { name: 'Annuler' }));
    expect(await gitlab.findByRole('button', { name: 'Se connecter avec GitLab' })).toBeTruthy();
    expect(gitlab.queryByRole('alert')).toBeNull();
  });

  it('shows the failure of a sign-in under its service', async () => {
    mount({ begin_atlassian_authorization: () => Promise.reject({ code: 'callbackUnavailable', message: '' }) });
    await fireEvent.click(inBlock('bitbucket').getByRole('button', { name: 'Se connecter avec Bitbucket' }));
    expect((await inBlock('bitbucket').findByRole('alert')).textContent).toMatch(/^Le port local 51789/);
  });

  it('offers the Jira sites, locks the method until one is chosen, and connects it', async () => {
    const { store, bridge } = mount({
      choose_jira_site: ({ id }) => ({ site: `https://${id}.atlassian.net`, email: '', displayName: 'Ann', method: 'oauth' }),
      jira_projects: () => [],
    });
    store.jiraSites = [
      { id: 'a1', url: 'https://alpha.atlassian.net', name: 'Alpha' },
      { id: 'b2', url: 'https://beta.atlassian.net', name: 'Beta' },
      { id: 'c3', url: 'http://gamma.example', name: 'Gamma' },
    ];
    const jira = inBlock('jira');
    const group = await jira.findByRole('group', { name: 'Votre compte ouvre plusieurs sites Jira : lequel relier à Tarnbeck ?' });
    const choices = within(group).getAllByRole('button').slice(0, 3);
    expect(choices.map((choice) => choice.textContent?.trim().replace(/\s+/g, ' '))).toEqual([
      'Alpha alpha.atlassian.net',
      'Beta beta.atlassian.net',
      'Gamma gamma.example',
    ]);
    expect((jira.getByRole('button', { name: 'Méthode de connexion à Jira' }) as HTMLButtonElement).disabled).toBe(true);
    await fireEvent.click(choices[1]);
    await waitFor(() => expect(jira.getByText('b2.atlassian.net · connecté en tant que Ann')).toBeTruthy());
    expect(bridge.calls.find((call) => call.name === 'choose_jira_site')?.args).toEqual({ id: 'b2' });
  });

  it('fills the Bitbucket e-mail from the Jira account whenever it is empty, not from a browser one', async () => {
    const { store } = mount({}, { jira: JIRA });
    await useToken('bitbucket', 'Bitbucket');
    const email = inBlock('bitbucket').getByLabelText('Adresse e-mail du compte Atlassian') as HTMLInputElement;
    expect(email.value).toBe('ann@acme.fr');
    await fireEvent.input(email, { target: { value: 'bob@acme.fr' } });
    expect(email.value).toBe('bob@acme.fr');
    await fireEvent.input(email, { target: { value: '' } });
    await waitFor(() => expect(email.value).toBe('ann@acme.fr'));

    store.settings = { ...store.settings, jira: { ...JIRA, email: '', method: 'oauth' } };
    await fireEvent.input(email, { target: { value: '' } });
    await new Promise((resolve) => setTimeout(resolve));
    expect(email.value).toBe('');
  });

  it('opens the token page of each service, the Azure one only for a valid organisation', async () => {
    const { opened } = mount();
    await useToken('azure', 'Azure Repos');
    const azure = inBlock('azure');
    for (const organization of ['halvorne-2', 'bad_name']) {
      await fireEvent.input(azure.getByLabelText('Organisation'), { target: { value: organization } });
      await fireEvent.click(azure.getByRole('button', { name: 'Créer un jeton ↗' }));
    }
    await waitFor(() =>
      expect(opened()).toEqual(['https://dev.azure.com/halvorne-2/_usersSettings/tokens', 'https://dev.azure.com/']),
    );
    expect(tokenPage('azure', '-lead')).toBe('https://dev.azure.com/');
    expect(tokenPage('azure', ` ${'a'.repeat(49)} `)).toBe(`https://dev.azure.com/${'a'.repeat(49)}/_usersSettings/tokens`);
    expect(tokenPage('azure', 'a'.repeat(50))).toBe('https://dev.azure.com/');
    expect(tokenPage('github')).toBe('https://github.com/settings/tokens/new?description=Tarnbeck&scopes=repo,read:user');
    expect(tokenPage('gitlab')).toBe(
      'https://gitlab.com/-/user_settings/personal_access_tokens?name=Tarnbeck&scopes=api,read_user',
    );
    expect(tokenPage('bitbucket')).toBe('https://id.atlassian.com/manage-profile/security/api-tokens');
  });

  it('returns a token-connected service to the browser panel on disconnection, and keeps it on a failure', async () => {
    let fail = true;
    mount(
      { disconnect_gitlab: () => (fail ? Promise.reject({ code: 'storage', message: 'trousseau verrouillé' }) : null) },
      { gitlab: { displayName: 'Ann', method: 'token' } },
    );
    const gitlab = inBlock('gitlab');
    expect(gitlab.getByText('gitlab.com · connecté en tant que Ann · jeton d’accès personnel')).toBeTruthy();
    await fireEvent.click(gitlab.getByRole('button', { name: 'Déconnecter' }));
    expect((await gitlab.findByRole('alert')).textContent).toBe('Impossible d’enregistrer vos réglages : trousseau verrouillé');
    expect(gitlab.getByText('Connecté')).toBeTruthy();
    fail = false;
    await fireEvent.click(gitlab.getByRole('button', { name: 'Déconnecter' }));
    expect(await gitlab.findByRole('button', { name: 'Se connecter avec GitLab' })).toBeTruthy();
    expect(gitlab.getByText('Pas encore connecté')).toBeTruthy();
  });
});

describe('statusLine', () => {
  const settings = (patch: Partial<HostingSettingsDto>): HostingSettingsDto => ({ ...defaultHostingSettings, ...patch });
  it.each<[HostingProduct, Partial<HostingSettingsDto>, string]>([
    ['jira', { jira: { ...JIRA, method: 'oauth' } }, 'acme.atlassian.net · connecté en tant que Ann'],
    ['jira', { jira: JIRA }, 'acme.atlassian.net · connecté en tant que Ann · jeton d’API'],
    ['bitbucket', { bitbucket: { email: 'a@b.fr', displayName: 'Ann', method: 'token' } }, 'Connecté en tant que Ann · jeton d’API'],
    ['github', { github: { displayName: 'octocat', method: 'oauth' } }, 'github.com · connecté en tant que octocat'],
    ['azure', { azure: { organization: 'halvorne', displayName: 'Ann', method: 'oauth' } }, 'dev.azure.com/halvorne · connecté en tant que Ann'],
    ['gitlab', {}, 'Pas encore connecté'],
  ])('%s %#', (product, patch, line) => {
    expect(statusLine(product, settings(patch))).toBe(line);
  });
});
