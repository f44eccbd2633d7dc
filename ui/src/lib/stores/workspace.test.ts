import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeIpc } from '../gateways/fakeIpc';
import { createWorkspaceGateway } from '../gateways/workspace';
import type { RepositoryRecord, WorkspaceDto } from '../gateways/types';
import { DEFAULT_NOTIFICATIONS, DEFAULT_PANELS, WorkspaceStore } from './workspace.svelte';

const record = (path: string, name = path.split('/').pop()!): RepositoryRecord => ({
  path,
  name,
  folderName: name,
  displayName: null,
  icon: null,
  state: { kind: 'missing' },
  forge: null,
});

const workspace = (overrides: Partial<WorkspaceDto> = {}): WorkspaceDto => ({
  repositories: [record('/r/a'), record('/r/b'), record('/r/c')],
  openTabs: ['/r/a', '/r/b', '/r/c'],
  theme: 'dark',
  panels: { ...DEFAULT_PANELS, leftWidth: 250 },
  automaticUpdates: false,
  notifications: DEFAULT_NOTIFICATIONS,
  changesGrouping: 'status',
  ...overrides,
});

const refusal = (code: string, message = '') => ({ code, message });

// A store over the fake bridge; `answers` replaces the default answer of a command.
function setup(answers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const fake = fakeIpc({
    git_status: () => ({ available: true, version: '2.39.2' }),
    get_workspace: () => workspace(),
    ...answers,
  });
  const store = new WorkspaceStore(createWorkspaceGateway(fake.ipc));
  const sent = (name: string) => fake.calls.filter((call) => call.name === name).map((c) => c.args);
  return { store, fake, sent };
}

async function loaded(answers: Parameters<typeof setup>[0] = {}) {
  const context = setup(answers);
  await context.store.initialize(() => {});
  return context;
}

// Lets every queued promise run.
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => {
  vi.useRealTimers();
});

describe('WorkspaceStore first load', () => {
  it('asks git and the workspace together, reports each stage in its order and takes the saved state', async () => {
    let answerGit = (_: unknown) => {};
    const { store, fake } = setup({
      git_status: () => new Promise((resolve) => (answerGit = resolve)),
      get_workspace: () => workspace({ changesGrouping: 'bogus' }),
    });
    const order: string[] = [];
    const original = fake.ipc.invoke;
    fake.ipc.invoke = (name, args) => {
      order.push(name);
      return original(name, args);
    };
    const initialized = store.initialize((stage) => order.push(stage));
    await settle();
    // The workspace has answered, git not yet: the splash still says git is being looked for.
    expect(order).toEqual(['git', 'git_status', 'get_workspace']);
    expect(store.ready).toBe(false);
    expect(store.tabs).toEqual([]);
    answerGit({ available: true, version: '2.39.2' });
    await initialized;
    expect(order).toEqual(['git', 'git_status', 'get_workspace', 'workspace']);
    expect(store).toMatchObject({
      ready: true,
      gitAvailable: true,
      tabs: ['/r/a', '/r/b', '/r/c'],
      theme: 'dark',
      automaticUpdates: false,
      changesGrouping: 'list',
      failure: null,
    });
    expect(store.panels.leftWidth).toBe(250);
  });

  it('takes nothing of the workspace when git fails first', async () => {
    const reported: string[] = [];
    const { store } = setup({
      git_status: () => {
        throw refusal('gitUnavailable', 'git introuvable');
      },
    });
    await store.initialize((stage) => reported.push(stage));
    expect(reported).toEqual(['git']);
    expect(store).toMatchObject({ ready: true, git: null, tabs: [], theme: 'system' });
    expect(store.failure).not.toBeNull();
  });

  it('is ready with the initial values after a failure, and shows it', async () => {
    const { store } = await loaded({
      get_workspace: () => {
        throw refusal('storage', 'disque plein');
      },
    });
    expect(store.ready).toBe(true);
    expect(store.failure).toBe('Impossible d’enregistrer vos réglages : disque plein');
    expect(store.gitAvailable).toBe(true);
    expect(store.tabs).toEqual([]);
    expect(store.theme).toBe('system');
  });
});

describe('WorkspaceStore tabs', () => {
  it.each([
    ['the middle of three shows the tab that moved into its place', '/r/b', { kind: 'repository', path: '/r/c' }],
    ['the last shows the one before it', '/r/c', { kind: 'repository', path: '/r/b' }],
  ])('closing %s', async (_, closed, view) => {
    const { store, sent } = await loaded();
    store.openRepository(closed);
    store.closeRepository(closed);
    expect(store.view).toEqual(view);
    expect(store.tabs).toEqual(['/r/a', '/r/b', '/r/c'].filter((tab) => tab !== closed));
    await settle();
    expect(sent('set_open_tabs')).toEqual([{ tabs: store.tabs }]);
  });

  it('closing the only tab shows home; closing a tab off screen keeps the view', async () => {
    const { store } = await loaded({ get_workspace: () => workspace({ openTabs: ['/r/a', '/r/b'] }) });
    store.openRepository('/r/a');
    store.closeRepository('/r/b');
    expect(store.view).toEqual({ kind: 'repository', path: '/r/a' });
    store.closeRepository('/r/a');
    expect(store.view).toEqual({ kind: 'home' });
    store.closeRepository('/r/zz');
    expect(store.tabs).toEqual([]);
  });

  it('opening a repository already in a tab sends nothing; a new one is appended', async () => {
    const { store, sent } = await loaded({ get_workspace: () => workspace({ openTabs: ['/r/b'] }) });
    store.openRepository('/r/b');
    await settle();
    expect(sent('set_open_tabs')).toEqual([]);
    store.openRepository('/r/a');
    expect(store.tabs).toEqual(['/r/b', '/r/a']);
    expect(store.activeRepository?.path).toBe('/r/a');
    await settle();
    expect(sent('set_open_tabs')).toEqual([{ tabs: ['/r/b', '/r/a'] }]);
  });

  it('a view naming a repository no longer listed has no active repository', async () => {
    const { store } = await loaded();
    store.openRepository('/r/gone');
    expect(store.activeRepository).toBeNull();
  });

  it('sends tab and panel saves one after the other, in the order they were made', async () => {
    const resolvers: (() => void)[] = [];
    const { store, fake, sent } = await loaded({
      set_open_tabs: () => new Promise<null>((resolve) => resolvers.push(() => resolve(null))),
    });
    store.closeRepository('/r/a');
    store.closeRepository('/r/b');
    await settle();
    // The second save waits for the first to be answered.
    expect(sent('set_open_tabs')).toEqual([{ tabs: ['/r/b', '/r/c'] }]);
    resolvers[0]();
    await settle();
    expect(sent('set_open_tabs')).toEqual([{ tabs: ['/r/b', '/r/c'] }, { tabs: ['/r/c'] }]);

    fake.calls.length = 0;
    store.resizePanel({ leftWidth: 300 });
    store.savePanels();
    store.resizePanel({ leftWidth: 310 });
    store.savePanels();
    await settle();
    expect(sent('set_panels').map((args) => (args.panels as { leftWidth: number }).leftWidth)).toEqual([
      300, 310,
    ]);
  });

  it('a failed tab save keeps the new tabs and shows the failure', async () => {
    const { store } = await loaded({
      set_open_tabs: () => {
        throw refusal('storage', 'lecture seule');
      },
    });
    store.closeRepository('/r/a');
    await settle();
    expect(store.tabs).toEqual(['/r/b', '/r/c']);
    expect(store.failure).toBe('Impossible d’enregistrer vos réglages : lecture seule');
  });
});

describe('WorkspaceStore re-reads', () => {
  it('refreshes once, 1,500 ms after the first of three changes, only for the repository on screen', async () => {
    vi.useFakeTimers();
    const { store, sent } = await loaded();
    store.openRepository('/r/a');
    store.noticeFileChange('/r/b');
    expect(store.fileChangeCount).toBe(0);
    store.noticeFileChange('/r/a');
    vi.advanceTimersByTime(700);
    store.noticeFileChange('/r/a');
    store.noticeFileChange('/r/a');
    expect(store.fileChangeCount).toBe(3);
    vi.advanceTimersByTime(799);
    expect(sent('git_status')).toHaveLength(1);
    vi.advanceTimersByTime(1);
    await vi.runAllTimersAsync();
    expect(sent('git_status')).toHaveLength(2);
    expect(store.refreshCount).toBe(1);
    store.noticeFileChange('/r/b');
    vi.advanceTimersByTime(5000);
    expect(sent('git_status')).toHaveLength(2);
  });

  it('drops a re-read overtaken by a newer one, and by a customisation', async () => {
    const pending: ((value: WorkspaceDto) => void)[] = [];
    const { store, fake } = await loaded({
      customize_repository: () => ({ displayName: null, icon: null }),
    });
    fake.ipc.invoke = ((original) => (name: string, args?: Record<string, unknown>) =>
      name === 'get_workspace'
        ? new Promise((resolve) => pending.push(resolve as (value: WorkspaceDto) => void))
        : original(name, args))(fake.ipc.invoke) as typeof fake.ipc.invoke;
    const older = store.refresh();
    const newer = store.refresh();
    pending[1](workspace({ repositories: [record('/r/new')] }));
    await newer;
    pending[0](workspace({ repositories: [record('/r/old')] }));
    await older;
    expect(store.repositories.map((r) => r.path)).toEqual(['/r/new']);
    expect(store.refreshCount).toBe(1);

    const inFlight = store.refresh();
    await store.customizeRepository('/r/new', 'Nouveau', { kind: 'default' });
    pending[2](workspace({ repositories: [record('/r/new', 'ancien')] }));
    await inFlight;
    expect(store.find('/r/new')?.name).toBe('new');
  });

  it('takes the customisation answer, falling back to the folder name', async () => {
    const { store } = await loaded({
      customize_repository: (args) => ({ displayName: args.displayName || null, icon: null }),
    });
    await store.customizeRepository('/r/a', 'Site', { kind: 'default' });
    expect(store.find('/r/a')).toMatchObject({ name: 'Site', displayName: 'Site' });
    await store.customizeRepository('/r/a', '', { kind: 'default' });
    expect(store.find('/r/a')).toMatchObject({ name: 'a', displayName: null });
  });
});

describe('WorkspaceStore additions and removal', () => {
  it('offers to trust a folder Git refuses, and re-reads after trusting it', async () => {
    const trusted = { ...record('/x/shared'), state: { kind: 'unsafe' as const } };
    const { store, sent } = await loaded({
      pick_directory: () => '/x/shared',
      add_existing_repository: () => {
        throw refusal('unsafeRepository');
      },
      trust_repository: () => trusted,
    });
    await store.openExisting();
    expect(store.untrustedFolder).toBe('/x/shared');
    expect(store.failure).toMatch(/^Git refuse d’ouvrir ce dépôt/);
    expect(store.busy).toBe(false);
    await store.trustRepository('/x/shared');
    expect(store.failure).toBeNull();
    expect(store.untrustedFolder).toBeNull();
    expect(store.view).toEqual({ kind: 'repository', path: '/x/shared' });
    expect(sent('git_status')).toHaveLength(2);
  });

  it('creates in a non-empty folder only once confirmed', async () => {
    let confirmed = false;
    const { store, sent } = await loaded({
      pick_directory: () => '/x/new',
      create_repository: (args) => {
        if (!args.allowNonEmpty) throw refusal('directoryNotEmpty');
        return record('/x/new');
      },
      confirm_non_empty_folder: () => confirmed,
    });
    await store.createNew();
    expect(store.repositories).toHaveLength(3);
    expect(store.failure).toBeNull();
    confirmed = true;
    await store.createNew();
    expect(sent('create_repository')).toEqual([
      { path: '/x/new', allowNonEmpty: false },
      { path: '/x/new', allowNonEmpty: false },
      { path: '/x/new', allowNonEmpty: true },
    ]);
    expect(store.tabs.at(-1)).toBe('/x/new');
  });

  it('ignores an addition while another runs', async () => {
    let release: (path: string | null) => void = () => {};
    const { store, sent } = await loaded({
      pick_directory: () => new Promise((resolve) => (release = resolve)),
    });
    const first = store.openExisting();
    await store.createNew();
    release(null);
    await first;
    expect(sent('pick_directory')).toEqual([{ title: 'Ouvrir un dépôt' }]);
  });

  it('removal closes the tab without sending the tabs and ends its customisation', async () => {
    const { store, sent } = await loaded();
    store.openRepository('/r/b');
    store.startCustomizing('/r/b');
    await store.removeRepository('/r/b');
    expect(store.view).toEqual({ kind: 'repository', path: '/r/c' });
    expect(store.repositories.map((r) => r.path)).toEqual(['/r/a', '/r/c']);
    expect(store.customizing).toBeNull();
    await settle();
    expect(sent('set_open_tabs')).toEqual([]);
  });
});

describe('WorkspaceStore settings', () => {
  it('puts back a refused theme and shows why', async () => {
    const { store } = await loaded({
      set_theme: () => {
        throw refusal('storage', 'refus');
      },
    });
    const saving = store.setTheme('light');
    expect(store.theme).toBe('light');
    await saving;
    expect(store.theme).toBe('dark');
    expect(store.failure).toBe('Impossible d’enregistrer vos réglages : refus');
  });

  it('keeps a later grouping when an earlier save fails, saving strictly in order', async () => {
    const { store, sent } = await loaded({
      set_changes_grouping: (args) => {
        if (args.grouping === 'folder') throw refusal('storage', 'x');
        return null;
      },
    });
    void store.setChangesGrouping('folder');
    await store.setChangesGrouping('status');
    expect(sent('set_changes_grouping')).toEqual([{ grouping: 'folder' }, { grouping: 'status' }]);
    expect(store.changesGrouping).toBe('status');
    expect(store.failure).not.toBeNull();
  });

  it('merges notification changes and sends the whole record', async () => {
    const { store, sent } = await loaded();
    await store.setNotifications({ onStop: true });
    await store.setNotifications({ enabled: false });
    expect(sent('set_notifications').at(-1)).toEqual({
      settings: { ...DEFAULT_NOTIFICATIONS, onStop: true, enabled: false },
    });
  });

  it('keeps one view state per repository for the whole run', async () => {
    const { store } = await loaded();
    store.graphView('/r/a').top = 480;
    expect(store.graphView('/r/a').top).toBe(480);
    expect(store.graphView('/r/b')).toMatchObject({ top: 0, mode: { kind: 'all' }, selectedId: null });
    expect(store.changeGroups('/r/a')).toBe(store.changeGroups('/r/a'));
  });
});
