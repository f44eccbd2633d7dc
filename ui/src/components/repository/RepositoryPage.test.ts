import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/svelte';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { CommandSet, handleShortcutKey, isEnabled } from '../../lib/commands.svelte';
import { createGateways } from '../../lib/gateways';
import { fakeIpc } from '../../lib/gateways/fakeIpc';
import type { LocalBranchDto, RepositoryRecord, RepositoryRefs, RepositoryState } from '../../lib/gateways/types';
import { deferred, makeRow, makeSummary } from '../../lib/graph/fixtures';
import { connectedAs, hostingStoreForTests, notificationCenterForTests } from '../../lib/hosting/testStore';
import { pull } from '../../lib/hosting/testRecords';
import { WindowVisibility } from '../../lib/stores/visibility.svelte';
import { change } from '../../lib/workingTree/fixtures';
import { DEFAULT_PANELS, WorkspaceStore } from '../../lib/stores/workspace.svelte';
import RepositoryPage from './RepositoryPage.svelte';

// jsdom lays nothing out: the page body reports the size a test gives it, through the resize
// observer that element-size bindings listen to.
const size = { width: 1048, height: 700, header: 800 };
const observers = new Set<{ callback: ResizeObserverCallback; targets: Set<Element> }>();
beforeAll(() => {
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
  Element.prototype.animate ??= function () {
    const animation = { onfinish: null as null | (() => void), cancel() {}, currentTime: 0 };
    setTimeout(() => animation.onfinish?.());
    return animation as unknown as Animation;
  };
  globalThis.ResizeObserver = class {
    entry: { callback: ResizeObserverCallback; targets: Set<Element> };
    constructor(callback: ResizeObserverCallback) {
      this.entry = { callback, targets: new Set() };
      observers.add(this.entry);
    }
    observe(target: Element) {
      this.entry.targets.add(target);
    }
    unobserve(target: Element) {
      this.entry.targets.delete(target);
    }
    disconnect() {
      observers.delete(this.entry);
    }
  } as unknown as typeof ResizeObserver;
  for (const [property, key] of [['clientWidth', 'width'], ['clientHeight', 'height']] as const) {
    Object.defineProperty(HTMLElement.prototype, property, {
      configurable: true,
      get(this: HTMLElement) {
        if (this.classList.contains('repository-header')) return key === 'width' ? size.header : 64;
        return this.classList.contains('body') ? size[key] : 0;
      },
    });
  }
});

afterEach(() => {
  cleanup();
  size.width = 1048;
  size.height = 700;
  size.header = 800;
});

function resize(width: number, height: number, headerWidth = size.header) {
  size.width = width;
  size.height = height;
  size.header = headerWidth;
  for (const { callback, targets } of observers) {
    const entries = [...targets].map((target) => ({ target }) as unknown as ResizeObserverEntry);
    callback(entries, {} as ResizeObserver);
  }
}

const PATH = '/w/tarn';
const available = (extra: Partial<Extract<RepositoryState, { kind: 'available' }>> = {}): RepositoryState => ({
  kind: 'available',
  branch: 'main',
  ahead: 0,
  behind: 0,
  changedFiles: 0,
  lastCommit: { message: 'Premier', timestamp: 1_700_000_000 },
  ...extra,
});
const recordOf = (state: RepositoryState, extra: Partial<RepositoryRecord> = {}): RepositoryRecord => ({
  path: PATH,
  name: 'tarn',
  folderName: 'tarn',
  displayName: null,
  icon: null,
  forge: null,
  state,
  ...extra,
});
const branch = (name: string, extra: Partial<LocalBranchDto> = {}): LocalBranchDto =>
  ({
    name,
    target: 'a'.repeat(40),
    shortTarget: 'aaaaaaa',
    upstream: `origin/${name}`,
    ahead: 0,
    behind: 0,
    isCurrent: true,
    ...extra,
  }) as LocalBranchDto;
const refsOf = (extra: Partial<RepositoryRefs> = {}): RepositoryRefs => ({
  local: [branch('main')],
  remotes: [{ remote: 'origin', branches: [] }],
  tags: [],
  stashes: [],
  ...extra,
});

type Answers = Parameters<typeof fakeIpc>[0];

function mountPage(
  record: RepositoryRecord,
  { answers = {}, hosting = {}, connected = false }: { answers?: Answers; hosting?: Answers; connected?: boolean } = {},
) {
  const fake = fakeIpc({
    open_graph: () => makeSummary({ rowCount: 3 }),
    graph_rows: ({ offset, limit }) =>
      Array.from({ length: Math.max(0, Math.min(Number(limit), 3 - Number(offset))) }, (_, k) => makeRow(Number(offset) + k)),
    repository_refs: () => refsOf(),
    working_changes: () => ({ staged: [], unstaged: [], totalStaged: 0, totalUnstaged: 0 }),
    repository_operation: () => 'none',
    worktrees: () => [],
    submodules: () => [],
    lfs_status: () => ({ installed: false, patterns: [] }),
    commit_details: ({ id }) => ({ id, shortId: String(id).slice(0, 7), parents: [], author: { name: 'A', email: 'a@x' }, committer: { name: 'A', email: 'a@x' }, authoredAt: 0, committedAt: 0, subject: 'S', body: '', files: [], totalFiles: 0 }),
    git_status: () => ({ available: true, version: '2.39.2' }),
    get_workspace: () => ({ repositories: [record], openTabs: [PATH], theme: 'light', panels: DEFAULT_PANELS, automaticUpdates: true, notifications: null, changesGrouping: 'list' }),
    ...answers,
  });
  const gateways = createGateways(fake.ipc);
  const workspace = new WorkspaceStore(gateways.gateway);
  workspace.repositories = [record];
  workspace.tabs = [PATH];
  workspace.openRepository(PATH);
  const commands = new CommandSet(() => []);
  const { store } = hostingStoreForTests(hosting, connected ? connectedAs(['github']) : {});
  const notifier = notificationCenterForTests(store);
  const view = render(RepositoryPage, {
    record,
    workspace,
    commands,
    gateways,
    atlassian: store,
    notifier,
    visibility: new WindowVisibility(),
    provideSections: () => () => {},
  });
  const sent = (name: string) => fake.calls.filter((call) => call.name === name).map((call) => call.args);
  const command = (id: string) => commands.page.find((entry) => entry.id === id);
  const press = (init: KeyboardEventInit) =>
    handleShortcutKey(new KeyboardEvent('keydown', { cancelable: true, ...init }), commands.all, {
      openPalette: () => {},
      focusQuickOpen: () => {},
    });
  return { fake, workspace, commands, notifier, view, sent, command, press };
}

const header = () => screen.getByRole('group', { name: 'Échanges avec les dépôts distants' });
const transferButton = (label: string) =>
  within(header())
    .getAllByRole('button')
    .find((button) => button.textContent!.trim().startsWith(label)) as HTMLButtonElement;

describe('repository page header', () => {
  it('disables the exchanges of a repository without remotes, saying why on Fetch', async () => {
    mountPage(recordOf(available()), { answers: { repository_refs: () => refsOf({ remotes: [] }) } });
    await waitFor(() => expect(transferButton('Fetch').title).toBe('Ajoutez d’abord un dépôt distant'));
    expect(['Fetch', 'Pull', 'Push'].map((label) => transferButton(label).disabled)).toEqual([true, true, true]);
    // The breadcrumb: the name tells the path, the selector the branch of the record.
    expect(screen.getByRole('heading', { name: 'tarn' }).title).toBe(PATH);
    expect(screen.getByRole('button', { name: /main/ }).getAttribute('aria-haspopup')).toBe('menu');
  });

  it('offers to publish a branch without upstream, and counts what Pull and Push would move', async () => {
    const { sent } = mountPage(recordOf(available({ branch: 'essai', ahead: 0, behind: 2 })), {
      answers: { repository_refs: () => refsOf({ local: [branch('essai', { upstream: null })] }) },
    });
    await waitFor(() => expect(transferButton('Push').title).toBe('Publier cette branche sur le dépôt distant'));
    expect(transferButton('Push').className).toContain('primary');
    expect(transferButton('Pull').textContent!.trim()).toBe('Pull 2');
    expect(transferButton('Fetch').title).toBe('Récupérer les changements de tous les dépôts distants');
    expect(screen.getByRole('button', { name: /essai/ })).toBeTruthy();
    await fireEvent.click(transferButton('Fetch'));
    await waitFor(() => expect(sent('fetch_remotes')).toHaveLength(1));
    // A header 760 pixels wide keeps only the icons of the buttons not in their primary look.
    const compact = () => ['Fetch', 'Pull', 'Push'].map((label) => transferButton(label).className.includes('icon-only'));
    expect(compact()).toEqual([false, false, false]);
    resize(1048, 700, 760);
    await waitFor(() => expect(compact()).toEqual([true, true, false]));
    expect(transferButton('Fetch').textContent!.trim()).toBe('Fetch');
  });

  it('shows HEAD détaché from the record, and Push counts the commits ahead in its primary look', async () => {
    mountPage(recordOf(available({ branch: null, ahead: 3 })), {
      answers: { repository_refs: () => refsOf({ local: [branch('main', { isCurrent: false })] }) },
    });
    expect(screen.getByRole('button', { name: /HEAD détaché/ })).toBeTruthy();
    await waitFor(() => expect(transferButton('Push').textContent!.trim()).toBe('Push 3'));
    expect(transferButton('Push').className).toContain('primary');
    // Nothing to pull into or push from without a current branch.
    expect(transferButton('Pull').disabled).toBe(true);
    expect(transferButton('Push').disabled).toBe(true);
  });
});

describe('repository page commands', () => {
  it('registers the page’s entries in order, with their groups and shortcuts', async () => {
    const { command, commands } = mountPage(recordOf(available()), {
      answers: { repository_refs: () => refsOf({ local: [branch('main'), branch('essai', { isCurrent: false })] }) },
    });
    await waitFor(() => expect(command('branche:essai')).toBeTruthy());
    expect(commands.page.map((entry) => entry.id)).toEqual([
      'rechercher', 'relire', 'fetch', 'pull', 'push', 'pull-request', 'worktree', 'lfs-suivre',
      'nouvelle-branche', 'ajouter-distant', 'branche:essai', 'modifications', 'tout-indexer',
      'tout-retirer', 'stash', 'panneau-bas', 'panneau-droite',
    ]);
    expect(commands.page.map((entry) => entry.group)).toEqual([
      'Dépôt', 'Dépôt', 'Dépôt', 'Dépôt', 'Dépôt', 'Dépôt', 'Dépôt', 'Dépôt',
      'Branches', 'Branches', 'Branches', 'Modifications', 'Modifications',
      'Modifications', 'Modifications', 'Affichage', 'Affichage',
    ]);
    // No hosting list: no pull request to create; no change: nothing to put aside.
    expect(isEnabled(command('pull-request')!)).toBe(false);
    expect(isEnabled(command('stash')!)).toBe(false);
    expect(isEnabled(command('fetch')!)).toBe(true);
  });

  it('acts on its shortcuts only while enabled; F5 re-reads even an unavailable repository', async () => {
    const { press, workspace, sent } = mountPage(recordOf({ kind: 'missing' }));
    const bottom = workspace.panels.bottom;
    press({ key: 'j', ctrlKey: true });
    expect(workspace.panels.bottom).toBe(bottom);
    press({ key: 'S', ctrlKey: true, shiftKey: true });
    expect(sent('stage_files')).toEqual([]);
    press({ key: 'F5' });
    await waitFor(() => expect(sent('get_workspace')).toHaveLength(1));
  });

  it('toggles the bottom card with Ctrl+J and stages everything with Ctrl+Shift+S', async () => {
    const { press, workspace, sent } = mountPage(recordOf(available({ changedFiles: 1 })));
    press({ key: 'j', ctrlKey: true });
    expect(workspace.panels.bottom).toBe(false);
    await waitFor(() => expect(sent('set_panels')).toHaveLength(1));
    press({ key: 'S', ctrlKey: true, shiftKey: true });
    await waitFor(() => expect(sent('stage_files')).toEqual([{ path: PATH, files: { kind: 'all' } }]));
  });
});

describe('unavailable repository', () => {
  it.each([
    [{ kind: 'missing' } as const, 'Ce dossier est introuvable : il a peut-être été déplacé ou supprimé.'],
    [{ kind: 'unreadable', message: 'index corrompu' } as const, 'Lecture impossible : index corrompu'],
    [
      { kind: 'unsafe' } as const,
      'Git refuse d’ouvrir ce dépôt, car il appartient à un autre utilisateur de cet ordinateur. Si vous lui faites confiance, Tarnbeck peut l’ajouter aux dossiers autorisés de votre configuration Git.',
    ],
  ])('tells what happened to a %o repository, still reading its state', async (state, text) => {
    const { sent } = mountPage(recordOf(state));
    expect(screen.getByRole('heading', { name: 'tarn' })).toBeTruthy();
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.getByText(PATH)).toBeTruthy();
    expect(screen.queryByRole('grid')).toBeNull();
    expect(screen.queryByRole('group', { name: 'Échanges avec les dépôts distants' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Autoriser ce dépôt' }) !== null).toBe(state.kind === 'unsafe');
    await waitFor(() => expect(sent('repository_refs')).toHaveLength(1));
  });

  it('trusts an unsafe repository, busy meanwhile, and removes one from the list', async () => {
    const answer = deferred<RepositoryRecord>();
    const { sent } = mountPage(recordOf({ kind: 'unsafe' }), {
      answers: { trust_repository: () => answer.promise, remove_repository: () => null },
    });
    const trust = screen.getByRole('button', { name: 'Autoriser ce dépôt' }) as HTMLButtonElement;
    expect(trust.title).toBe('Ajoute ce dossier à safe.directory dans la configuration Git globale');
    await fireEvent.click(trust);
    expect(sent('trust_repository')).toEqual([{ path: PATH }]);
    await waitFor(() => expect(trust.disabled).toBe(true));
    expect(trust.getAttribute('aria-busy')).toBe('true');
    answer.resolve(recordOf(available()));
    await waitFor(() => expect(sent('get_workspace')).toHaveLength(1));
    await fireEvent.click(screen.getByRole('button', { name: 'Retirer de la liste' }));
    expect(sent('remove_repository')).toEqual([{ path: PATH }]);
  });
});

describe('repository page layout', () => {
  it('holds the cards within the room of the body, leaving the stored sizes alone', async () => {
    const { workspace } = mountPage(recordOf(available()));
    workspace.resizePanel({ rightWidth: 600, bottomHeight: 500 });
    const right = () => document.querySelector<HTMLElement>('.right')!.style.width;
    const bottom = () => document.querySelector<HTMLElement>('.bottom')!.style.height;
    resize(1200, 700);
    await waitFor(() => expect(right()).toBe('600px'));
    expect(bottom()).toBe('360px');
    resize(900, 300);
    await waitFor(() => expect(right()).toBe('420px'));
    expect(bottom()).toBe('120px');
    resize(1400, 1000);
    await waitFor(() => expect(right()).toBe('600px'));
    expect(bottom()).toBe('500px');
    expect([workspace.panels.rightWidth, workspace.panels.bottomHeight]).toEqual([600, 500]);
  });
});

describe('repository page selection', () => {
  it('keeps a press on the changes row whole while the count and the first rows arrive', async () => {
    const rows = deferred<ReturnType<typeof makeRow>[]>();
    const changes = deferred<unknown>();
    mountPage(recordOf(available({ changedFiles: 1 })), {
      answers: { graph_rows: () => rows.promise, working_changes: () => changes.promise },
    });
    await waitFor(() => expect(screen.getByRole('grid')).toBeTruthy());
    // A press starts on the label; the count arriving must not replace what is pressed, or the
    // release lands elsewhere and the click is lost.
    const pressed = document.querySelector('.changes-row .label')!;
    expect(pressed.textContent).toBe('Aucune modification');
    changes.resolve({ staged: [], unstaged: [change('a.txt')], totalStaged: 0, totalUnstaged: 1 });
    await waitFor(() => expect(pressed.textContent).toBe('Modifications non validées (1)'));
    expect(pressed.isConnected).toBe(true);
    await fireEvent.click(pressed);
    await waitFor(() => expect(screen.getByRole('complementary', { name: 'Modifications en cours' })).toBeTruthy());
    // The graph then hands over its first row: the changes stay chosen.
    rows.resolve([makeRow(0), makeRow(1), makeRow(2)]);
    await waitFor(() => expect(document.querySelector('[data-row-index="0"]')).not.toBeNull());
    await new Promise((resolve) => setTimeout(resolve, 100));
    expect(screen.getByRole('complementary', { name: 'Modifications en cours' })).toBeTruthy();
    expect(document.querySelector('.changes-row')!.classList.contains('selected')).toBe(true);
  });

  it('switches the right card to the changes when an operation starts', async () => {
    let operation = 'none';
    const { workspace } = mountPage(recordOf(available()), { answers: { repository_operation: () => operation } });
    await waitFor(() => expect(screen.getByRole('complementary', { name: 'Détails du commit' })).toBeTruthy());
    operation = 'merge';
    await workspace.refresh();
    await waitFor(() => expect(screen.getByRole('complementary', { name: 'Modifications en cours' })).toBeTruthy());
  });

  it('reports a pull request’s branch missing even after a fetch', async () => {
    const link = { forge: 'github' as const, remote: 'amont', workspace: 'halvorne', slug: 'tarn', webUrl: '' };
    const { notifier, workspace, sent } = mountPage(recordOf(available(), { forge: link }), {
      connected: true,
      hosting: { pull_requests: () => [pull(7)], recent_pipelines: () => [], pull_request_statuses: () => [] },
      answers: { repository_refs: () => refsOf({ remotes: [{ remote: 'amont', branches: [] }] }) },
    });
    notifier.focus = { path: PATH, kind: 'pullRequest', target: '7' };
    const checkout = await screen.findByRole('button', { name: 'Basculer sur la branche' });
    await fireEvent.click(checkout);
    await waitFor(() =>
      expect(workspace.failure).toBe('La branche feature-7 est introuvable sur amont, même après un fetch.'),
    );
    expect(sent('fetch_remotes')).toHaveLength(1);
    expect(sent('track_remote_branch')).toEqual([]);
  });
});
