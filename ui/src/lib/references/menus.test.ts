import { describe, expect, it, vi } from 'vitest';
import { createExtrasGateway } from '../gateways/extras';
import { createReferenceGateway } from '../gateways/reference';
import type { RepositoryRecord } from '../gateways/types';
import { ExtrasModel } from '../extras/extrasModel.svelte';
import type { TransferControllerState } from '../transfer/controllerTypes';
import { local, refs, scriptedIpc, stash, target, worktree } from './fixtures';
import { sidebarMenu, type MenuActions, type MenuContext, type SidebarItem } from './menus';
import { ReferenceModel } from './referenceModel.svelte';
import { ReferencesPage, type HistoryActions } from './referencesPage.svelte';

const noActions = new Proxy({}, { get: () => vi.fn() }) as MenuActions;
const context = (extra: Partial<MenuContext> = {}): MenuContext => ({
  current: 'main',
  remotes: ['origin', 'up'],
  operationRunning: false,
  historyLocked: false,
  ...extra,
});
const labels = (item: SidebarItem, ctx = context()) => sidebarMenu(item, ctx, noActions).items.map((i) => i.label);
const disabled = (item: SidebarItem, ctx = context()) =>
  sidebarMenu(item, ctx, noActions).items.filter((i) => i.disabled).map((i) => i.label);

const main = local('main', { isCurrent: true });
const feature = local('feature');
const ITEMS: SidebarItem[] = [
  { kind: 'local', branch: feature },
  { kind: 'remote', branch: target('origin/feature'), remote: 'origin' },
  { kind: 'tag', tag: target('v1.0') },
];

describe('sidebar menus', () => {
  it('lists the local branch items, with switch and delete disabled on the current branch', () => {
    expect(labels({ kind: 'local', branch: feature })).toEqual([
      'Changer vers cette branche',
      'Fusionner dans main',
      'Rebaser main sur cette référence…',
      'Afficher seulement cette branche',
      'Nouvelle branche à partir d’ici…',
      'Renommer…',
      'Supprimer…',
    ]);
    expect(disabled({ kind: 'local', branch: main })).toEqual([
      'Changer vers cette branche',
      'Fusionner dans main',
      'Rebaser main sur cette référence…',
      'Supprimer…',
    ]);
  });

  it('has no merge or rebase items with HEAD detached, and disables them while history is locked', () => {
    for (const item of ITEMS) {
      expect(labels(item, context({ current: null })).some((l) => /Fusionner|Rebaser/.test(l))).toBe(false);
      expect(disabled(item, context({ historyLocked: true }))).toEqual(
        expect.arrayContaining(['Fusionner dans main', 'Rebaser main sur cette référence…']),
      );
    }
  });

  it('offers one push per remote on a tag, disabled while an operation runs', () => {
    const tag: SidebarItem = { kind: 'tag', tag: target('v1.0') };
    expect(labels(tag).slice(0, 2)).toEqual(['Envoyer vers origin', 'Envoyer vers up']);
    expect(disabled(tag, context({ operationRunning: true, historyLocked: true }))).toEqual([
      'Envoyer vers origin',
      'Envoyer vers up',
      'Fusionner dans main',
      'Rebaser main sur cette référence…',
    ]);
  });

  it.each([
    ['main worktree', worktree('/w/app', { isMain: true }), ['Retirer…']],
    ['current worktree', worktree('/w/app-x', { isCurrent: true }), ['Ouvrir', 'Retirer…']],
    ['missing worktree', worktree('/w/app-y', { missing: true }), ['Ouvrir']],
    ['locked worktree', worktree('/w/app-z', { locked: true }), ['Retirer…']],
  ])('disables what cannot be done on a %s', (_, entry, off) => {
    expect(disabled({ kind: 'worktree', worktree: entry })).toEqual(off);
  });

  it('offers to initialise a submodule that cannot be opened yet', () => {
    const item: SidebarItem = { kind: 'submodule', submodule: { path: 'lib/a', shortId: null, state: 'notInitialized' } };
    expect(labels(item)).toEqual(['Initialiser', 'Ouvrir comme dépôt']);
    expect(disabled(item)).toEqual(['Ouvrir comme dépôt']);
    expect(sidebarMenu(item, context(), noActions).label).toBe('Actions du sous-module lib/a');
  });
});

function record(state: Partial<Extract<RepositoryRecord['state'], { kind: 'available' }>> = {}): RepositoryRecord {
  return {
    path: '/w/app',
    name: 'app',
    folderName: 'app',
    displayName: null,
    icon: null,
    forge: null,
    state: { kind: 'available', branch: null, ahead: 0, behind: 0, changedFiles: 0, lastCommit: { message: 'm', timestamp: 1 }, ...state },
  };
}

async function page(listing = refs(), { row = null as { id: string; shortId: string } | null, transfer = null as TransferControllerState | null, history = null as HistoryActions | null } = {}) {
  const fake = scriptedIpc({ repository_refs: [listing], worktrees: [[worktree('/w/app', { branch: 'main', isMain: true })]], submodules: [[]], lfs_status: [{ installed: false, patterns: [] }] });
  const references = new ReferenceModel(createReferenceGateway(fake.ipc), '/w/app', vi.fn(), vi.fn());
  const extras = new ExtrasModel(createExtrasGateway(fake.ipc), '/w/app', vi.fn(), vi.fn());
  await Promise.all([references.refresh(), extras.refresh()]);
  return new ReferencesPage({
    path: '/w/app',
    references,
    extras,
    record: () => record(),
    transfer: () => transfer,
    history: () => history,
    selectedRow: () => row,
    showBranch: vi.fn(),
    openFolder: vi.fn(),
    pickFolder: vi.fn(async () => null),
  });
}

describe('ReferencesPage', () => {
  it('starts a new branch at the current branch, else at the picked row, else not at all', async () => {
    const attached = await page(refs({ local: [main] }));
    attached.openCreateBranch();
    expect(attached.request).toEqual({ kind: 'createBranch', start: main.target, startLabel: `main (${main.shortTarget})` });

    const detached = await page(refs({ local: [feature] }));
    expect(detached.canCreateBranch).toBe(false);
    expect(detached.commands().find((c) => c.id === 'nouvelle-branche')?.enabled?.()).toBe(false);

    const picked = await page(refs({ local: [feature] }), { row: { id: 'c'.repeat(40), shortId: 'ccccccc' } });
    picked.openCreateBranch();
    expect(picked.request).toEqual({ kind: 'createBranch', start: 'c'.repeat(40), startLabel: 'ccccccc' });
  });

  it('lists switch entries for the other branches and the worktree choices without checked-out ones', async () => {
    const p = await page(refs({ local: [main, feature] }));
    expect(p.commands().map((c) => c.id)).toEqual(['worktree', 'lfs-suivre', 'nouvelle-branche', 'ajouter-distant', 'branche:feature', 'stash']);
    expect(p.commands().find((c) => c.id === 'stash')?.enabled?.()).toBe(false);
    expect(p.worktreeChoices).toEqual(['feature']);
  });

  it('lists every local branch in the branch switcher, the current one checked', async () => {
    const p = await page(refs({ local: [feature, main] }));
    p.openSwitcher(100, 44);
    expect(p.menu).toMatchObject({ x: 100, y: 44, label: 'Changer de branche' });
    expect(p.menu!.items.map((i) => [i.label, i.checked])).toEqual([
      ['feature', false],
      ['main', true],
    ]);
    p.menu!.items[1].run();
    expect(p.host.references.busy).toBe(false);
    p.menu!.items[0].run();
    expect(p.host.references.busy).toBe(true);
  });

  it('suggests origin for a new remote unless one has that name', async () => {
    const none = await page();
    none.openAddRemote();
    expect(none.request).toEqual({ kind: 'addRemote', suggestedName: 'origin' });
    const taken = await page(refs({ remotes: [{ remote: 'origin', branches: [] }] }));
    taken.openAddRemote();
    expect(taken.request).toEqual({ kind: 'addRemote', suggestedName: '' });
  });

  it('runs a merge under the operation runner with its closing text', async () => {
    const runs: { label: string; done: string | null }[] = [];
    const transfer = {
      running: 'none',
      operation: 'none',
      local: async (label: string, action: () => Promise<string | null>) => {
        runs.push({ label, done: await action() });
      },
    } as unknown as TransferControllerState;
    const merged = [true, false];
    const history: HistoryActions = { merge: vi.fn(async () => merged.shift()!), rebaseOnto: vi.fn(async () => false) };
    const p = await page(refs({ local: [main, feature] }), { transfer, history });
    const run = (label: string, item: SidebarItem) => {
      p.openMenu(item, 0, 0);
      p.menu!.items.find((i) => i.label === label)!.run();
    };
    run('Fusionner dans main', { kind: 'local', branch: feature });
    run('Fusionner dans main', { kind: 'tag', tag: target('v1.0') });
    run('Rebaser main sur cette référence…', { kind: 'local', branch: feature });
    await vi.waitFor(() => expect(runs).toHaveLength(3));
    expect(runs).toEqual([
      { label: 'Fusion de feature', done: 'feature fusionnée' },
      { label: 'Fusion de v1.0', done: 'Déjà à jour' },
      { label: 'Rebase sur feature', done: null },
    ]);
    expect(history.rebaseOnto).toHaveBeenCalledWith('feature', 'main');
  });

  it('keeps the merge items disabled without a transfer controller or history service', async () => {
    const p = await page(refs({ local: [main, feature], stashes: [stash(0, 'On main: x')] }));
    p.openMenu({ kind: 'local', branch: feature }, 0, 0);
    expect(p.menu!.items.filter((i) => i.disabled).map((i) => i.label)).toEqual(['Fusionner dans main', 'Rebaser main sur cette référence…']);
  });
});
