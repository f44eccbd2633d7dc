import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/svelte';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { deferred, flush } from '../../lib/graph/fixtures';
import { PullRequestForm, type PullRequestFormOptions } from '../../lib/hosting/pullRequestForm.svelte';
import type { LocalBranch } from '../../lib/hosting/pullRequestProposals';
import { pull } from '../../lib/hosting/testRecords';
import type { Member } from '../../lib/hosting/types';
import type { Forge } from '../../lib/gateways/types';
import { stubAnimations } from '../../lib/testAnimations';
import NewPullRequestDialog from './NewPullRequestDialog.svelte';

beforeAll(stubAnimations);
afterEach(() => {
  cleanup();
  document.body.replaceChildren();
});

const created = pull(9, { title: 'Formulaire', sourceBranch: 'feature/login', destinationBranch: 'develop' });

const people: Member[] = [
  { id: 'zoe', name: 'Zoé Martin' },
  { id: 'bo', name: 'Bo Lind' },
  { id: 'eloi', name: 'Éloi Durand' },
];

async function open(forge: Forge = 'github', overrides: Partial<PullRequestFormOptions> = {}) {
  const createPullRequest = vi.fn<PullRequestFormOptions['atlassian']['createPullRequest']>(async () => created);
  const workspaceMembers = vi.fn(async () => people);
  const send = vi.fn(async () => true);
  const branches: LocalBranch[] = [
    { name: 'main', isCurrent: false, upstream: 'origin/main', ahead: 0 },
    { name: 'feature/login', isCurrent: true, upstream: null, ahead: 0 },
  ];
  const form = new PullRequestForm({
    atlassian: {
      createPullRequest,
      defaultReviewers: async () => [{ id: 'bo', name: 'Bo Lind' }],
      workspaceMembers,
    },
    history: {
      compareBranches: async () => ({
        commits: [{ summary: 'Formulaire de connexion', body: '' }],
        totalCommits: 1,
        changedFiles: 3,
      }),
    },
    issues: { linking: false, projects: new Set(), issue: vi.fn() },
    path: '/repo',
    link: { forge, remote: 'origin', workspace: 'o', slug: 'r' },
    branches: () => branches,
    destinations: () => ['develop', 'main'],
    send,
    ...overrides,
  });
  form.start();
  const onclose = vi.fn();
  const oncreated = vi.fn();
  render(NewPullRequestDialog, { draft: form, onclose, oncreated });
  // The title field takes the focus once the dialog has settled in the body.
  await waitFor(() => expect(document.activeElement).toBe(field('Titre')));
  return { form, onclose, oncreated, createPullRequest, workspaceMembers, send };
}

const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;

describe('NewPullRequestDialog', () => {
  it('shows the proposals, publishes the branch, then creates the pull request', async () => {
    const release = deferred<boolean>();
    const send = vi.fn(() => release.promise);
    const { oncreated, onclose, createPullRequest } = await open('github', { send });
    await flush();
    expect(screen.getByRole('heading').textContent).toBe('Nouvelle pull request');
    expect(screen.getByText('o/r')).toBeTruthy();
    expect(field('Depuis').value).toBe('feature/login');
    expect(field('Vers').value).toBe('develop');
    expect(screen.getByRole('status').textContent?.trim()).toBe('1 commit · 3 fichiers modifiés');
    expect(
      screen.getByText('Cette branche n’est pas encore sur GitHub : elle sera envoyée (push) avant la création.'),
    ).toBeTruthy();
    expect(field('Titre').value).toBe('Formulaire de connexion');
    expect(field('Description').value).toBe('- Formulaire de connexion');
    expect(screen.getByText('Relecteurs proposés d’après le fichier CODEOWNERS du dépôt.')).toBeTruthy();
    expect(screen.getByRole('group', { name: 'Relecteurs' }).textContent).toContain('Bo Lind');

    await fireEvent.input(field('Titre'), { target: { value: '  Connexion  ' } });
    await fireEvent.click(screen.getByLabelText('Créer en brouillon'));
    await fireEvent.click(button('Créer la pull request'));
    // While the branch is sent nothing can be changed and the dialog stays.
    expect(send).toHaveBeenCalledWith('feature/login', 'origin');
    expect(button('Envoi et création…').disabled).toBe(true);
    expect(field('Titre').disabled).toBe(true);
    expect(button('Annuler').disabled).toBe(true);
    await fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(onclose).not.toHaveBeenCalled();
    expect(createPullRequest).not.toHaveBeenCalled();

    release.resolve(true);
    await waitFor(() => expect(oncreated).toHaveBeenCalledWith(created));
    expect(createPullRequest).toHaveBeenCalledWith(
      { forge: 'github', remote: 'origin', workspace: 'o', slug: 'r' },
      {
        title: 'Connexion',
        description: '- Formulaire de connexion',
        sourceBranch: 'feature/login',
        destinationBranch: 'develop',
        reviewers: ['bo'],
        closeSourceBranch: true,
        draft: true,
      },
    );
  });

  it('creates nothing when the push fails, and says so in the service’s words', async () => {
    const { oncreated, createPullRequest } = await open('gitlab', { send: vi.fn(async () => false) });
    await flush();
    expect(screen.getByLabelText('Supprimer la branche après la fusion')).toBeTruthy();
    await fireEvent.click(button('Créer la merge request'));
    await waitFor(() =>
      expect(screen.getByRole('alert').textContent).toBe(
        'La branche n’a pas pu être envoyée : la merge request n’a pas été créée.',
      ),
    );
    expect(createPullRequest).not.toHaveBeenCalled();
    expect(oncreated).not.toHaveBeenCalled();
    expect(button('Créer la merge request').disabled).toBe(false);
  });

  it('picks people from the keyboard and the pointer, asking for them once', async () => {
    const { form, workspaceMembers, onclose } = await open();
    await flush();
    await fireEvent.click(button('Ajouter'));
    const search = screen.getByRole('combobox', { name: 'Rechercher une personne' });
    expect(document.activeElement).toBe(search);
    await flush();
    // Bo is already a default reviewer.
    const list = () => screen.getByRole('listbox', { name: 'Personnes' });
    expect(within(list()).getAllByRole('option').map((option) => option.textContent?.trim())).toEqual([
      'ZM Zoé Martin',
      'ÉD Éloi Durand',
    ]);

    await fireEvent.input(search, { target: { value: 'eloi' } });
    expect(within(list()).getAllByRole('option')).toHaveLength(1);
    await fireEvent.keyDown(search, { key: 'Enter' });
    expect(form.reviewers.map((person) => person.id)).toEqual(['bo', 'eloi']);
    expect((search as HTMLInputElement).value).toBe('');
    expect(document.activeElement).toBe(search);

    await fireEvent.pointerDown(within(list()).getByRole('option'));
    expect(form.reviewers.map((person) => person.id)).toEqual(['bo', 'eloi', 'zoe']);
    expect(screen.getByText('Personne d’autre à proposer.')).toBeTruthy();

    // Escape leaves the picker, not the dialog; opening again asks nobody again.
    await fireEvent.keyDown(search, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('combobox', { name: 'Rechercher une personne' })).toBeNull());
    expect(onclose).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(button('Ajouter'));
    await fireEvent.click(button('Ajouter'));
    expect(workspaceMembers).toHaveBeenCalledTimes(1);

    await fireEvent.click(button('Retirer Zoé Martin'));
    expect(form.reviewers.map((person) => person.id)).toEqual(['bo', 'eloi']);
  });

  it('moves through the people without wrapping, and keeps the active one in reach after an addition', async () => {
    const { form } = await open();
    await flush();
    await fireEvent.click(button('Ajouter'));
    await flush();
    const search = screen.getByRole('combobox', { name: 'Rechercher une personne' });
    const active = () => document.getElementById(search.getAttribute('aria-activedescendant')!)?.textContent?.trim();
    expect(active()).toBe('ZM Zoé Martin');
    await fireEvent.keyDown(search, { key: 'ArrowUp' });
    expect(active()).toBe('ZM Zoé Martin');
    await fireEvent.keyDown(search, { key: 'ArrowDown' });
    await fireEvent.keyDown(search, { key: 'ArrowDown' });
    expect(active()).toBe('ÉD Éloi Durand');
    await fireEvent.keyDown(search, { key: 'Enter' });
    expect(form.reviewers.map((person) => person.id)).toEqual(['bo', 'eloi']);
    expect(active()).toBe('ZM Zoé Martin');
  });

  it('refuses a title over 255 units and a target the service lacks', async () => {
    await open('github', { destinations: () => [] });
    await flush();
    const target = field('Vers') as unknown as HTMLSelectElement;
    expect(target.disabled).toBe(true);
    expect(target.textContent?.trim()).toBe('Aucune branche sur GitHub');
    expect(screen.getByRole('status').textContent?.trim()).toBe('Choisissez les deux branches.');
    expect(screen.queryByText(/sera envoyée/u)).toBeNull();
    expect(button('Créer la pull request').disabled).toBe(true);
    cleanup();
    document.body.replaceChildren();

    await open();
    await flush();
    await fireEvent.input(field('Titre'), { target: { value: 'x'.repeat(256) } });
    expect(field('Titre').getAttribute('aria-invalid')).toBe('true');
    expect(screen.getByText('GitHub accepte 255 caractères au plus.')).toBeTruthy();
    expect(button('Créer la pull request').disabled).toBe(true);
  });

  it('keeps Tab inside the dialog', async () => {
    await open();
    await flush();
    const cancel = button('Annuler');
    const submit = button('Créer la pull request');
    submit.focus();
    await fireEvent.keyDown(submit, { key: 'Tab' });
    expect(document.activeElement).toBe(field('Depuis'));
    await fireEvent.keyDown(field('Depuis'), { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(submit);
    expect(cancel.disabled).toBe(false);
  });
});
