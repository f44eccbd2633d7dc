import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { stubAnimations } from '../../lib/testAnimations';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { fakeIpc } from '../../lib/gateways/fakeIpc';
import type { Forge, RepositoryRecord } from '../../lib/gateways/types';
import { createRemoteGateway } from '../../lib/gateways/remote';
import { createWorkspaceGateway } from '../../lib/gateways/workspace';
import { connectedAs, hostingStoreForTests } from '../../lib/hosting/testStore';
import { WorkspaceStore } from '../../lib/stores/workspace.svelte';
import HomePage from './HomePage.svelte';

beforeAll(() => {
  stubAnimations();
});

afterEach(() => {
  cleanup();
  document.body.replaceChildren();
});

const record = (name: string, path: string): RepositoryRecord => ({
  path,
  name,
  folderName: name,
  displayName: null,
  icon: null,
  state: { kind: 'available', branch: 'main', ahead: 0, behind: 0, changedFiles: 0, lastCommit: null },
  forge: null,
});

function setup(git: { available: boolean }, repositories: RepositoryRecord[], connected: Forge[] = []) {
  const bridge = fakeIpc({
    git_status: () => ({ ...git }),
    get_workspace: () => ({
      repositories,
      openTabs: [],
      theme: 'system',
      panels: { right: true, bottom: true, rightWidth: 320, bottomHeight: 300, leftWidth: 232 },
      automaticUpdates: true,
      notifications: {},
      changesGrouping: 'list',
    }),
  });
  const workspace = new WorkspaceStore(createWorkspaceGateway(bridge.ipc));
  const atlassian = hostingStoreForTests({}, connectedAs(connected)).store;
  render(HomePage, { workspace, atlassian, remote: createRemoteGateway(bridge.ipc) });
  return { workspace, bridge };
}

const cards = () =>
  ['Ouvrir un dépôt', 'Cloner un dépôt', 'Créer un dépôt', 'Depuis'].map(
    (title) => screen.getByText(new RegExp(`^${title}`)).closest('button') as HTMLButtonElement,
  );

describe('HomePage', () => {
  it('warns while git is missing and clears the notice once it is back', async () => {
    const git = { available: false };
    const { workspace } = setup(git, []);
    await workspace.initialize(() => {});
    expect(await screen.findByText('Git est introuvable sur cette machine')).toBeTruthy();
    expect(cards().every((card) => card.disabled)).toBe(true);

    git.available = true;
    await fireEvent.click(screen.getByRole('button', { name: 'Réessayer' }));
    await vi.waitFor(() => expect(screen.queryByText('Git est introuvable sur cette machine')).toBeNull());
    expect(cards().some((card) => card.disabled)).toBe(false);
    expect(screen.getByText('Aucun dépôt pour le moment')).toBeTruthy();
  });

  it('lists, counts and filters the repositories', async () => {
    const { workspace } = setup({ available: true }, [
      record('my-app', '/home/a/my-app'),
      record('site', '/home/a/Apps/site'),
      record('doc', '/home/a/doc'),
    ], ['gitlab']);
    await workspace.initialize(() => {});
    expect(await screen.findByText('Depuis GitLab')).toBeTruthy();
    expect(screen.getByText('Vos projets, en un clic')).toBeTruthy();
    expect(screen.getByRole('heading', { name: /Mes dépôts/ }).textContent).toContain('3');
    const search = screen.getByRole('searchbox', { name: 'Rechercher un dépôt' });
    await fireEvent.input(search, { target: { value: 'APP' } });
    // A row that leaves slides out first.
    await vi.waitFor(() =>
      expect(screen.getAllByRole('listitem').map((row) => row.querySelector('.name')?.textContent)).toEqual([
        'my-app',
        'site',
      ]),
    );
    await fireEvent.input(search, { target: { value: 'zzz' } });
    expect(screen.getByText('Aucun dépôt ne correspond à cette recherche.')).toBeTruthy();
    await fireEvent.input(search, { target: { value: '   ' } });
    await vi.waitFor(() => expect(screen.getAllByRole('listitem')).toHaveLength(3));
  });
});
