import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { fakeIpc } from '../../lib/gateways/fakeIpc';
import { createWorkspaceGateway } from '../../lib/gateways/workspace';
import type { RepositoryRecord } from '../../lib/gateways/types';
import { WorkspaceStore } from '../../lib/stores/workspace.svelte';
import QuickOpen from './QuickOpen.svelte';

afterEach(() => {
  cleanup();
  document.body.replaceChildren();
});

const record = (name: string, path: string, branch: string | null = null): RepositoryRecord => ({
  path,
  name,
  folderName: name,
  displayName: null,
  icon: null,
  forge: null,
  state: branch
    ? { kind: 'available', branch, ahead: 0, behind: 0, changedFiles: 0, lastCommit: null }
    : { kind: 'missing' },
});

function setup(repositories: RepositoryRecord[], tabs: string[] = []) {
  const fake = fakeIpc();
  const workspace = new WorkspaceStore(createWorkspaceGateway(fake.ipc));
  workspace.repositories = repositories;
  workspace.tabs = tabs;
  render(QuickOpen, { workspace, services: ['gitlab', 'azure'] });
  const input = screen.getByRole('combobox', { name: 'Ouvrir un dépôt' });
  const rows = () => screen.queryAllByRole('option').map((row) => row.textContent!.replace(/\s+/g, ' ').trim());
  const highlighted = () => screen.getByRole('option', { selected: true }).textContent!;
  return { workspace, input, rows, highlighted, fake };
}

describe('QuickOpen', () => {
  it('lists at most 8 recent repositories with "~" paths, open tabs and branches, then the actions', async () => {
    const many = Array.from({ length: 10 }, (_, i) => record(`r${i}`, `/home/ann/r${i}`, i === 0 ? 'main' : null));
    const { input, rows } = setup(many, ['/home/ann/r0']);
    await fireEvent.focus(input);
    expect(screen.getByText('Dépôts récents')).toBeTruthy();
    const shown = rows();
    expect(shown).toHaveLength(8 + 4);
    expect(shown[0]).toBe('r0 ~/r0 · déjà ouvert main');
    expect(shown[1]).toBe('r1 ~/r1');
    expect(shown.slice(8)).toEqual([
      'Ouvrir un dossier… CtrlO',
      'Cloner une adresse…',
      'Cloner depuis GitLab…',
      'Cloner depuis Azure Repos…',
    ]);
  });

  it('filters by name or path and says when nothing matches, or when nothing is listed', async () => {
    const { input, rows } = setup([record('api', '/w/api'), record('site', '/w/Apps/site'), record('doc', '/w/doc')]);
    await fireEvent.input(input, { target: { value: ' APP ' } });
    expect(screen.getByText('Dépôts trouvés')).toBeTruthy();
    expect(rows().slice(0, 1)).toEqual(['site /w/Apps/site']);
    await fireEvent.input(input, { target: { value: 'zzz' } });
    expect(screen.getByText('Aucun dépôt ne correspond.')).toBeTruthy();
    cleanup();
    const empty = setup([]);
    await fireEvent.focus(empty.input);
    expect(screen.getByText('Aucun dépôt pour l’instant.')).toBeTruthy();
  });

  it('moves over rows and actions with wrap-around and opens the highlighted repository', async () => {
    const { input, highlighted, workspace } = setup([record('api', '/w/api'), record('doc', '/w/doc')]);
    await fireEvent.keyDown(input, { key: 'ArrowDown' });
    expect(highlighted()).toContain('api');
    await fireEvent.keyDown(input, { key: 'ArrowUp' });
    expect(highlighted()).toContain('Cloner depuis Azure Repos');
    await fireEvent.keyDown(input, { key: 'ArrowDown' });
    await fireEvent.keyDown(input, { key: 'ArrowDown' });
    await fireEvent.keyDown(input, { key: 'Enter' });
    expect(workspace.view).toEqual({ kind: 'repository', path: '/w/doc' });
    expect(screen.queryByRole('listbox')).toBeNull();
  });

  it('runs an action, and Escape closes and clears', async () => {
    const { input, workspace, rows } = setup([record('api', '/w/api')]);
    await fireEvent.input(input, { target: { value: 'cloner' } });
    await fireEvent.keyDown(input, { key: 'ArrowDown' });
    await fireEvent.keyDown(input, { key: 'Enter' });
    expect(workspace.pendingClone).toBe('address');
    await fireEvent.input(input, { target: { value: 'ap' } });
    await fireEvent.keyDown(input, { key: 'Escape' });
    expect((input as HTMLInputElement).value).toBe('');
    expect(rows()).toEqual([]);
  });
});
