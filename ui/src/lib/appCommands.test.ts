import { describe, expect, it, vi } from 'vitest';
import { appCommands } from './appCommands';
import { isEnabled } from './commands.svelte';
import { fakeIpc } from './gateways/fakeIpc';
import { createWorkspaceGateway } from './gateways/workspace';
import type { RepositoryRecord } from './gateways/types';
import { shortcutLabel } from './shortcuts';
import { WorkspaceStore } from './stores/workspace.svelte';

const record = (path: string) =>
  ({ path, name: path.slice(1), folderName: path.slice(1), state: { kind: 'missing' } }) as RepositoryRecord;

function setup(tabs: string[], listed: string[], updatesSupported = false) {
  const store = new WorkspaceStore(createWorkspaceGateway(fakeIpc().ipc));
  store.repositories = listed.map(record);
  store.tabs = tabs;
  const context = {
    workspace: store,
    paletteOpen: () => false,
    openPalette: vi.fn(),
    updatesSupported: () => updatesSupported,
    checkForUpdates: vi.fn(),
  };
  return { store, context, commands: () => appCommands(context) };
}

describe('appCommands', () => {
  it('gives Ctrl+1..9 to the first nine of ten tabs only, and lists the other repositories', () => {
    const tabs = Array.from({ length: 10 }, (_, i) => `/t${i}`);
    const { commands } = setup(tabs, [...tabs, '/other']);
    const list = commands();
    const tabCommands = list.filter((c) => c.group === 'Onglets' && c.id.startsWith('onglet:'));
    expect(tabCommands.map((c) => c.shortcut && shortcutLabel(c.shortcut, false))).toEqual([
      ...Array.from({ length: 9 }, (_, i) => `Ctrl ${i + 1}`),
      undefined,
    ]);
    expect(list.filter((c) => c.id.startsWith('depot:')).map((c) => c.label)).toEqual(['Ouvrir other']);
    expect(list.map((c) => c.id).slice(10, 14)).toEqual([
      'fermer-onglet',
      'ouvrir-depot',
      'creer-depot',
      'personnaliser-depot',
    ]);
    expect(list.at(-1)!.id).toBe('palette');
  });

  it('names an unlisted tab by its path and enables the tab commands only on a repository', () => {
    const { store, commands } = setup(['/gone'], []);
    expect(commands()[0].label).toBe('Aller à /gone');
    const close = commands().find((c) => c.id === 'fermer-onglet')!;
    expect(isEnabled(close)).toBe(false);
    store.openRepository('/gone');
    expect(isEnabled(close)).toBe(true);
    close.run();
    expect(store.tabs).toEqual([]);
    expect(store.view).toEqual({ kind: 'home' });
  });

  it('offers the update check only when updates are supported', () => {
    expect(setup([], []).commands().some((c) => c.id === 'mises-a-jour')).toBe(false);
    const { commands, context, store } = setup([], [], true);
    commands().find((c) => c.id === 'mises-a-jour')!.run();
    expect(store.view).toEqual({ kind: 'settings' });
    expect(context.checkForUpdates).toHaveBeenCalledOnce();
  });
});
