import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/svelte';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { fakeIpc } from '../../lib/gateways/fakeIpc';
import { defaultHostingSettings } from '../../lib/hosting/hostingStore.svelte';
import { makeSummary } from '../../lib/graph/fixtures';
import { createGateways } from '../../lib/gateways';
import { DEFAULT_NOTIFICATIONS, DEFAULT_PANELS } from '../../lib/stores/workspace.svelte';
import { loadRepositoryPage } from '../../lib/pages.svelte';
import type { RepositoryRecord, WorkspaceDto } from '../../lib/gateways/types';
import AppShell from './AppShell.svelte';

// jsdom has no Web Animations and no resize observer; transitions only need an animation that
// finishes, and measured panels keep their default sizes.
beforeAll(() => {
  Element.prototype.animate ??= function () {
    const animation = { onfinish: null as null | (() => void), cancel() {}, currentTime: 0 };
    setTimeout(() => animation.onfinish?.());
    return animation as unknown as Animation;
  };
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  };
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  document.documentElement.removeAttribute('data-theme');
});

const record = (path: string, branch: string | null = 'main'): RepositoryRecord => ({
  path,
  name: path.split('/').pop()!,
  folderName: path.split('/').pop()!,
  displayName: null,
  icon: null,
  forge: null,
  state: { kind: 'available', branch, ahead: 0, behind: 0, changedFiles: 0, lastCommit: null },
});

const WORKSPACE: WorkspaceDto = {
  repositories: [record('/w/api'), record('/w/site', null)],
  openTabs: ['/w/api', '/w/site'],
  theme: 'dark',
  panels: DEFAULT_PANELS,
  automaticUpdates: true,
  notifications: DEFAULT_NOTIFICATIONS,
  changesGrouping: 'list',
};

type Answers = Parameters<typeof fakeIpc>[0];

// The window's own bar; panels of the page have headers of their own.
const titleBar = () => document.querySelector<HTMLElement>('header.title-bar')!;

function mount(answers: Answers = {}) {
  const fake = fakeIpc({
    git_status: () => ({ available: true, version: '2.39.2' }),
    get_workspace: () => WORKSPACE,
    get_identity: () => ({ name: 'Anne Martin', email: 'anne@example.org' }),
    'shell:window.isDecorated': () => false,
    'shell:window.isMaximized': () => false,
    'shell:window.isFocused': () => true,
    // The repository on screen shows its graph: an empty history is enough here.
    open_graph: () => makeSummary({ rowCount: 0 }),
    graph_rows: () => [],
    repository_refs: () => ({ local: [], remotes: [], tags: [], stashes: [] }),
    submodules: () => [],
    worktrees: () => [],
    lfs_status: () => ({ installed: false, patterns: [] }),
    working_changes: () => ({ staged: [], unstaged: [], totalStaged: 0, totalUnstaged: 0 }),
    atlassian_settings: () => defaultHostingSettings,
    ...answers,
  });
  render(AppShell, { gateways: createGateways(fake.ipc) });
  const names = () => fake.calls.map((call) => call.name);
  const sent = (name: string) => fake.calls.filter((call) => call.name === name).map((call) => call.args);
  return { fake, names, sent };
}

describe('AppShell start-up', () => {
  it('asks git and the workspace together, reports both steps in order, then draws home and says it is ready', async () => {
    const { names, sent } = mount();
    await waitFor(() => expect(names()).toContain('startup_ready'));
    const order = names().filter((name) =>
      ['startup_progress', 'git_status', 'get_workspace', 'startup_ready'].includes(name),
    );
    expect(order).toEqual(['startup_progress', 'git_status', 'get_workspace', 'startup_progress', 'startup_ready']);
    expect(sent('startup_progress')).toEqual([
      { fraction: 0.35, label: 'Recherche de Git…' },
      { fraction: 0.7, label: 'Restauration des dépôts…' },
    ]);
    expect(screen.getByRole('heading', { name: 'Accueil' })).toBeTruthy();
    expect(document.documentElement.dataset.theme).toBe('dark');
    expect(document.documentElement.classList.contains('theme-changing')).toBe(false);
    expect(screen.getByTitle('Anne Martin <anne@example.org> : profil Git et paramètres')).toBeTruthy();
  });

  it('still gets ready after a failed load, and shows the failure until it is closed', async () => {
    const { names } = mount({
      get_workspace: () => {
        throw { code: 'storage', message: 'disque plein' };
      },
    });
    await waitFor(() => expect(names()).toContain('startup_ready'));
    const banner = screen.getByRole('alert');
    expect(banner.textContent).toContain('Impossible d’enregistrer vos réglages : disque plein');
    await fireEvent.click(within(banner).getByRole('button', { name: 'Fermer' }));
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
  });
});

describe('AppShell with open tabs', () => {
  async function ready(answers: Answers = {}) {
    const context = mount(answers);
    await waitFor(() => expect(context.names()).toContain('startup_ready'));
    // As after a start, once the home page is painted: the repository page's code is read.
    await loadRepositoryPage();
    return context;
  }

  it('watches the repository on screen, in order, and feeds its changes to the store', async () => {
    const { sent, fake } = await ready();
    await fireEvent.click(screen.getByRole('button', { name: 'api' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Fermer l’onglet api' }));
    await waitFor(() =>
      expect(sent('watch_repository')).toEqual([{ path: '/w/api' }, { path: '/w/site' }]),
    );
    // The title bar names the repository alone when its branch is unknown.
    expect(titleBar().textContent).toContain('site');
    expect(titleBar().textContent).not.toContain('—');
    vi.useFakeTimers();
    fake.emit('working-tree-changed', '/w/site');
    fake.emit('working-tree-changed', '/w/api');
    fake.emit('working-tree-changed', '/w/site');
    await vi.advanceTimersByTimeAsync(1500);
    expect(sent('git_status')).toHaveLength(2);
  });

  it('runs tab shortcuts by the physical digit key and keeps Ctrl+W on home from the web view', async () => {
    const { sent } = await ready();
    const press = (init: KeyboardEventInit) => {
      const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
      window.dispatchEvent(event);
      return event;
    };
    expect(press({ key: 'w', ctrlKey: true }).defaultPrevented).toBe(true);
    press({ key: 'é', code: 'Digit2', ctrlKey: true });
    await waitFor(() => expect(titleBar().textContent).toContain('site'));
    press({ key: 'w', ctrlKey: true });
    await waitFor(() => expect(sent('set_open_tabs')).toEqual([{ tabs: ['/w/api'] }]));
  });

  it('keeps the repository page’s commands through every tab switch', async () => {
    await ready();
    const press = () => {
      const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, key: 'k', ctrlKey: true });
      window.dispatchEvent(event);
    };
    const seen: boolean[] = [];
    for (const name of ['api', 'site', 'api', 'site', 'api', 'site']) {
      await fireEvent.click(screen.getByRole('button', { name }));
      await waitFor(() => expect(screen.getByRole('button', { name, current: 'page' })).toBeTruthy());
      press();
      const input = await screen.findByRole('combobox', { name: 'Rechercher une commande' });
      await fireEvent.input(input, { target: { value: 'rechercher un commit' } });
      seen.push(screen.queryByRole('option', { name: /Rechercher un commit/ }) !== null);
      await fireEvent.keyDown(input, { key: 'Escape' });
      await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    }
    expect(seen).toEqual([true, true, true, true, true, true]);
  }, 15_000); // six full page mounts: slow on a loaded machine

  it('opens the palette from the rail and runs a command from it', async () => {
    await ready();
    await fireEvent.click(screen.getByRole('button', { name: /Commandes/ }));
    const input = screen.getByRole('combobox', { name: 'Rechercher une commande' });
    await fireEvent.input(input, { target: { value: 'aller site' } });
    await fireEvent.keyDown(input, { key: 'Enter' });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(screen.getByRole('button', { name: 'site', current: 'page' })).toBeTruthy();
  });

  it('offers to trust a refused folder from the banner', async () => {
    const { sent } = await ready({
      pick_directory: () => '/x/shared',
      add_existing_repository: () => {
        throw { code: 'unsafeRepository', message: '' };
      },
      trust_repository: () => record('/x/shared'),
    });
    await fireEvent.click(screen.getByRole('button', { name: 'Ouvrir un dépôt' }));
    const trust = await screen.findByRole('button', { name: 'Autoriser ce dépôt' });
    expect(trust.title).toBe('Ajoute /x/shared à safe.directory dans la configuration Git globale');
    expect(screen.getByRole('alert').textContent).toContain('Si vous lui faites confiance');
    await fireEvent.click(trust);
    await waitFor(() => expect(sent('trust_repository')).toEqual([{ path: '/x/shared' }]));
    await waitFor(() => expect(screen.getByRole('button', { name: 'shared', current: 'page' })).toBeTruthy());
  });

  it('drags the window from its bar, maximises on a double press and resizes from its edges', async () => {
    const { names, sent } = await ready();
    const bar = screen.getByRole('banner');
    await fireEvent.mouseDown(bar, { button: 0, detail: 1 });
    await fireEvent.mouseDown(bar, { button: 0, detail: 2 });
    await fireEvent.mouseDown(screen.getByRole('button', { name: 'Réduire' }), { button: 0, detail: 1 });
    // jsdom has no PointerEvent: a mouse event of that type carries the same fields.
    const pointerDown = (target: Element) =>
      target.dispatchEvent(new MouseEvent('pointerdown', { bubbles: true, button: 0 }));
    expect(names().filter((name) => name.startsWith('shell:window.') && !name.includes('is'))).toEqual([
      'shell:window.startDragging',
      'shell:window.toggleMaximize',
    ]);
    pointerDown(document.querySelector('[data-edge="SouthEast"]')!);
    expect(sent('shell:window.startResizeDragging')).toEqual([{ edge: 'SouthEast' }]);
  });

  it('draws no title bar for a decorated window', async () => {
    await ready({ 'shell:window.isDecorated': () => true });
    await waitFor(() => expect(screen.queryByRole('banner')).toBeNull());
  });

  it('keeps the page’s own context menu for editable fields only', async () => {
    await ready();
    const menuOn = (target: Element) => {
      const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      target.dispatchEvent(event);
      return !event.defaultPrevented;
    };
    expect(menuOn(screen.getByRole('combobox', { name: 'Ouvrir un dépôt' }))).toBe(true);
    expect(menuOn(screen.getByRole('heading', { name: 'Accueil' }))).toBe(false);
  });
});
