import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { HostedRepository } from '../../lib/clone';
import type { CredentialsDto, Forge, RemoteProgress, RepositoryRecord } from '../../lib/gateways/types';
import { connectedAs, hostingStoreForTests } from '../../lib/hosting/testStore';
import CloneDialog from './CloneDialog.svelte';

beforeAll(() => {
  Element.prototype.animate ??= function () {
    const animation = { onfinish: null as null | (() => void), cancel() {}, currentTime: 0 };
    setTimeout(() => animation.onfinish?.());
    return animation as unknown as Animation;
  };
  Element.prototype.scrollIntoView ??= () => {};
});

afterEach(() => {
  cleanup();
  document.body.replaceChildren();
});

type Clone = (url: string, parent: string, name: string, credentials: CredentialsDto | null, id: string) => Promise<RepositoryRecord>;

function open(options: { clone?: Clone; source?: 'address' | Forge; hosted?: HostedRepository[]; paths?: string[] } = {}) {
  let progress: (payload: RemoteProgress) => void = () => {};
  const gateway = {
    cloneRepository: vi.fn<Clone>(options.clone ?? (async () => ({ path: '/p/app' }) as RepositoryRecord)),
    cancel: vi.fn(async () => null),
    onProgress: vi.fn(async (listener: (payload: RemoteProgress) => void) => {
      progress = listener;
      return () => {};
    }),
  };
  const service = options.source && options.source !== 'address' ? options.source : 'github';
  const { store: atlassian } = hostingStoreForTests(
    { hosted_repositories: () => options.hosted ?? [] },
    options.hosted !== undefined ? connectedAs([service]) : {},
  );
  const oncloned = vi.fn();
  const onclose = vi.fn();
  render(CloneDialog, {
    gateway,
    repositoryPaths: options.paths ?? ['/home/u/code/site'],
    source: options.source ?? 'address',
    linked: new Set<string>(),
    atlassian,
    pickFolder: async () => null,
    oncloned,
    onclose,
    onconnect: () => {},
  });
  return { gateway, oncloned, onclose, emit: (payload: RemoteProgress) => progress(payload) };
}

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;

describe('CloneDialog', () => {
  it('names the folder from the address, previews the destination and clones', async () => {
    const { gateway, oncloned } = open();
    expect(field('Dossier parent').value).toBe('/home/u/code');
    await fireEvent.input(field('Adresse du dépôt'), { target: { value: 'https://h/team/app.git' } });
    expect(field('Nom du dossier').value).toBe('app');
    expect(screen.getByText('Le dépôt sera créé dans /home/u/code/app.')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Cloner' }));
    await vi.waitFor(() => expect(oncloned).toHaveBeenCalled());
    const [url, parent, name, credentials, id] = gateway.cloneRepository.mock.calls[0];
    expect([url, parent, name, credentials]).toEqual(['https://h/team/app.git', '/home/u/code', 'app', null]);
    expect(id).toMatch(/^echange-\d+$/);
  });

  it('refuses a parent folder that is not a full path, with no preview of a destination', async () => {
    const { gateway } = open();
    await fireEvent.input(field('Adresse du dépôt'), { target: { value: 'https://h/team/app.git' } });
    for (const relative of ['code', './code', '~/code', ' code/']) {
      await fireEvent.input(field('Dossier parent'), { target: { value: relative } });
      expect(screen.getByRole('alert').textContent).toBe(
        'Indiquez le dossier parent par son chemin complet, depuis la racine (/…), ou choisissez-le avec « Parcourir… ».',
      );
      expect(screen.queryByText(/Le dépôt sera créé/)).toBeNull();
      expect(screen.getByRole<HTMLButtonElement>('button', { name: 'Cloner' }).disabled).toBe(true);
    }
    await fireEvent.submit(screen.getByRole<HTMLButtonElement>('button', { name: 'Cloner' }).form!);
    expect(gateway.cloneRepository).not.toHaveBeenCalled();
    await fireEvent.input(field('Dossier parent'), { target: { value: ' /srv/code ' } });
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('Le dépôt sera créé dans /srv/code/app.')).toBeTruthy();
  });

  it('asks for credentials, shows a refusal, and gives up quietly', async () => {
    const refused = { code: 'authRequired', message: 'x', host: 'https://h', save: 'available' };
    const { gateway, oncloned } = open({ clone: async () => Promise.reject(refused) });
    await fireEvent.input(field('Adresse du dépôt'), { target: { value: 'https://h/app' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Cloner' }));
    await screen.findByText('Connexion requise');
    expect(screen.getByText('https://h')).toBeTruthy();
    await fireEvent.input(field('Nom d’utilisateur'), { target: { value: ' ann ' } });
    await fireEvent.input(field('Mot de passe ou jeton d’accès'), { target: { value: 'pw ' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Se connecter' }));
    await screen.findByRole('alert');
    expect(screen.getByRole('alert').textContent).toContain('Ces identifiants ont été refusés.');
    expect(gateway.cloneRepository.mock.calls[1][3]).toEqual({ username: 'ann', password: 'pw ', save: true, host: 'https://h' });
    expect(gateway.cloneRepository.mock.calls[1][4]).toBe(gateway.cloneRepository.mock.calls[0][4]);
    await fireEvent.click(screen.getByRole('button', { name: 'Annuler' }));
    await vi.waitFor(() => expect(screen.queryByText('Connexion requise')).toBeNull());
    await vi.waitFor(() => expect(screen.getByRole('button', { name: 'Cloner' })).toBeTruthy());
    expect(screen.queryByRole('alert')).toBeNull();
    expect(oncloned).not.toHaveBeenCalled();
  });

  it('stops a running clone, ignores Escape meanwhile and returns to the form without a message', async () => {
    let reject: (error: unknown) => void = () => {};
    const { gateway, onclose, emit } = open({ clone: () => new Promise((_, no) => (reject = no)) });
    await fireEvent.input(field('Adresse du dépôt'), { target: { value: 'https://h/app' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Cloner' }));
    await screen.findByText('Connexion au dépôt');
    const id = gateway.cloneRepository.mock.calls[0][4];
    emit({ operationId: 'echange-999', stage: 'receiving', percent: 50 });
    expect(screen.getByText('Connexion au dépôt')).toBeTruthy();
    emit({ operationId: id, stage: 'receiving', percent: 42 });
    await screen.findByText('42 %');
    await fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(onclose).not.toHaveBeenCalled();
    await fireEvent.click(screen.getByRole('button', { name: 'Arrêter' }));
    expect(gateway.cancel).toHaveBeenCalledWith(id);
    expect(screen.getByRole('button', { name: 'Arrêt…' })).toHaveProperty('disabled', true);
    reject({ code: 'cancelled', message: '' });
    await screen.findByRole('button', { name: 'Cloner' });
    expect(field('Adresse du dépôt').value).toBe('https://h/app');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('lists at most 100 hosted repositories and fills the address of the chosen one', async () => {
    const hosted = Array.from({ length: 1234 }, (_, i) => ({
      workspace: 'team',
      slug: `depot-${i}`,
      name: `Dépôt ${i}`,
      httpsUrl: `https://h/team/depot-${i}.git`,
      sshUrl: i === 0 ? null : `git@h:team/depot-${i}.git`,
    }));
    open({ source: 'github', hosted });
    // Counted in the French way, the thousands apart.
    await vi.waitFor(() =>
      expect(document.querySelector('.subtitle')?.textContent).toBe('Ann · 1\u202f234 dépôts auxquels vous avez accès'),
    );
    expect(screen.getAllByRole('option')).toHaveLength(100);
    expect(screen.getByTitle('https://h/team/depot-0.git')).toBeTruthy();
    expect(field('Nom du dossier').value).toBe('depot-0');
    await fireEvent.keyDown(field('Rechercher un dépôt GitHub'), { key: 'ArrowDown' });
    expect(screen.getByTitle('git@h:team/depot-1.git')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'HTTPS' }));
    expect(screen.getByTitle('https://h/team/depot-1.git')).toBeTruthy();
  });
});
