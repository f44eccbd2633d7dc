import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { failure } from '../../lib/references/fixtures';
import type { NameRequest, NameValues } from '../../lib/references/nameDialog';
import { stubAnimations } from '../../lib/testAnimations';
import ReferenceDialog from './ReferenceDialog.svelte';
import WorktreeDialog from './WorktreeDialog.svelte';

beforeAll(stubAnimations);
afterEach(() => {
  cleanup();
  document.body.replaceChildren();
});

const NAME_WARNING = 'Git n’accepte pas ce nom : évitez notamment les espaces et les caractères ~ ^ : ? * [ \\.';

function open(request: NameRequest, onsubmit = vi.fn(async (_: NameValues) => {})) {
  const onclose = vi.fn();
  render(ReferenceDialog, { request, onsubmit, onclose });
  return { onsubmit, onclose, dialog: screen.getByRole('dialog') };
}

const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;

describe('ReferenceDialog', () => {
  const create: NameRequest = { kind: 'createBranch', start: 'a'.repeat(40), startLabel: 'main (aaaaaaa)' };

  it('refuses a name with a space, then sends a valid one trimmed with the box ticked', async () => {
    const { onsubmit, onclose, dialog } = open(create);
    expect(screen.getByRole('heading').textContent).toBe('Nouvelle branche');
    expect(dialog.getAttribute('aria-labelledby')).toBe(screen.getByRole('heading').id);
    expect(screen.getByText('À partir de main (aaaaaaa)')).toBeTruthy();
    expect(document.activeElement).toBe(field('Nom de la branche'));
    expect(button('Créer la branche').disabled).toBe(true);

    await fireEvent.input(field('Nom de la branche'), { target: { value: 'ma branche' } });
    expect(button('Créer la branche').disabled).toBe(true);
    expect(screen.getByRole('alert').textContent).toBe(NAME_WARNING);
    expect(field('Nom de la branche').getAttribute('aria-invalid')).toBe('true');

    await fireEvent.input(field('Nom de la branche'), { target: { value: '  feat  ' } });
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
    await fireEvent.click(button('Créer la branche'));
    expect(onsubmit).toHaveBeenCalledWith({ name: 'feat', url: '', pattern: '', message: '', option: true });
    await waitFor(() => expect(onclose).toHaveBeenCalledTimes(1));
  });

  it('keeps a failure in the dialog until the name is typed again', async () => {
    const onsubmit = vi.fn(async () => {
      throw failure('alreadyExists');
    });
    const { onclose } = open(create, onsubmit);
    await fireEvent.input(field('Nom de la branche'), { target: { value: 'main' } });
    await fireEvent.submit(field('Nom de la branche').form!);
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('Ce nom est déjà utilisé.'));
    expect(onclose).not.toHaveBeenCalled();
    expect(button('Créer la branche').disabled).toBe(false);
    await fireEvent.input(field('Nom de la branche'), { target: { value: 'main2' } });
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
  });

  it('keeps renaming to the same name disabled', async () => {
    open({ kind: 'renameBranch', name: 'essai' });
    expect(field('Nouveau nom').value).toBe('essai');
    expect(button('Renommer').disabled).toBe(true);
    await fireEvent.input(field('Nouveau nom'), { target: { value: ' essai ' } });
    expect(button('Renommer').disabled).toBe(true);
    await fireEvent.input(field('Nouveau nom'), { target: { value: 'essai-2' } });
    expect(button('Renommer').disabled).toBe(false);
  });

  it('submits an empty stash message with the untracked files, from Ctrl+Enter in the message', async () => {
    const { onsubmit } = open({ kind: 'stash' });
    const message = screen.getByLabelText('Message (facultatif)');
    expect(document.activeElement).toBe(message);
    expect((screen.getByLabelText('Inclure les fichiers non suivis') as HTMLInputElement).checked).toBe(true);
    expect(button('Mettre de côté').disabled).toBe(false);
    await fireEvent.keyDown(message, { key: 'Enter', ctrlKey: true });
    expect(onsubmit).toHaveBeenCalledWith({ name: '', url: '', pattern: '', message: '', option: true });
  });

  it('checks addresses and patterns, and needs a new address to change one', async () => {
    open({ kind: 'editRemoteUrl', name: 'origin', url: 'https://example.org/a.git' });
    expect(screen.getByText('Dépôt distant « origin »')).toBeTruthy();
    expect(button('Modifier l’adresse').disabled).toBe(true);
    await fireEvent.input(field('Nouvelle adresse'), { target: { value: 'ext::sh' } });
    expect(screen.getByRole('alert').textContent).toBe(
      'Cette adresse n’est pas acceptée : utilisez une adresse HTTPS, SSH ou un chemin local.',
    );
    await fireEvent.input(field('Nouvelle adresse'), { target: { value: 'git@example.org:b.git' } });
    expect(button('Modifier l’adresse').disabled).toBe(false);
    cleanup();

    open({ kind: 'lfsTrack' });
    await fireEvent.input(field('Motif de fichiers'), { target: { value: '#psd' } });
    expect(screen.getByRole('alert').textContent).toBe('Ce motif n’est pas accepté : il ne peut pas commencer par - ou #.');
    expect(button('Suivre').disabled).toBe(true);
  });

  it('stays open while it runs: Escape, the backdrop and Annuler do nothing', async () => {
    const { onclose, dialog } = open(create, vi.fn(() => new Promise<void>(() => {})));
    await fireEvent.input(field('Nom de la branche'), { target: { value: 'feat' } });
    await fireEvent.click(button('Créer la branche'));
    await fireEvent.keyDown(dialog, { key: 'Escape' });
    await fireEvent.pointerDown(dialog.parentElement!);
    expect(button('Annuler').disabled).toBe(true);
    expect(onclose).not.toHaveBeenCalled();
  });
});

describe('WorktreeDialog', () => {
  function openWorktree(choices: string[], pickFolder = vi.fn(async () => null as string | null)) {
    const onsubmit = vi.fn(async () => {});
    const onclose = vi.fn();
    render(WorktreeDialog, { repositoryPath: '/home/u/dev/app', choices, pickFolder, onsubmit, onclose });
    return { onsubmit, onclose, pickFolder };
  }

  it('offers only a new branch when every branch has a worktree', () => {
    openWorktree([]);
    const [fresh, existing] = screen.getAllByRole('radio') as HTMLInputElement[];
    expect(fresh.checked).toBe(true);
    expect(existing.disabled).toBe(true);
    expect(document.activeElement).toBe(field('Nom de la branche'));
  });

  it('proposes a folder that follows the branch until the user edits it', async () => {
    const { onsubmit } = openWorktree(['essai']);
    await fireEvent.input(field('Nom de la branche'), { target: { value: 'feature/login' } });
    expect(field('Dossier').value).toBe('/home/u/dev/app-feature-login');
    await fireEvent.input(field('Dossier'), { target: { value: '/tmp/wt' } });
    await fireEvent.input(field('Nom de la branche'), { target: { value: 'feature/other' } });
    expect(field('Dossier').value).toBe('/tmp/wt');
    await fireEvent.click(button('Ajouter le worktree'));
    expect(onsubmit).toHaveBeenCalledWith('/tmp/wt', 'feature/other', true);
  });

  it('adds an existing branch in the proposed or picked folder', async () => {
    const { onsubmit } = openWorktree(['essai', 'doc'], vi.fn(async () => '/mnt/x'));
    await fireEvent.click(screen.getByLabelText('Branche existante'));
    expect(field('Dossier').value).toBe('/home/u/dev/app-essai');
    await fireEvent.click(button('Parcourir…'));
    await waitFor(() => expect(field('Dossier').value).toBe('/mnt/x'));
    await fireEvent.click(button('Ajouter le worktree'));
    expect(onsubmit).toHaveBeenCalledWith('/mnt/x', 'essai', false);
  });

  it('warns about a bad branch name and keeps the button disabled', async () => {
    openWorktree([]);
    await fireEvent.input(field('Nom de la branche'), { target: { value: 'a b' } });
    expect(screen.getByRole('alert').textContent).toBe(NAME_WARNING);
    expect(button('Ajouter le worktree').disabled).toBe(true);
  });
});
