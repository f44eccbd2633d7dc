import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { GraphModeDto, GraphRowDto } from '../../lib/gateways/types';
import { makeRow, makeSummary } from '../../lib/graph/fixtures';
import { freshGraphMemory } from '../../lib/graph/memory';
import { GraphSearch } from '../../lib/graph/search.svelte';
import GraphSearchBox from './GraphSearchBox.svelte';
import GraphView from './GraphView.svelte';

// jsdom lays nothing out, animates nothing and has no canvas: give the list a height, end
// transitions at once and draw nowhere.
beforeEach(() => {
  Element.prototype.animate = function () {
    const animation = { onfinish: null as null | (() => void), cancel() {}, currentTime: 0 };
    queueMicrotask(() => animation.onfinish?.());
    return animation as unknown as Animation;
  };
  vi.stubGlobal(
    'ResizeObserver',
    class {
      observe() {}
      unobserve() {}
      disconnect() {}
    },
  );
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(720);
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

function gatewayFor(rows: GraphRowDto[], extra: Parameters<typeof makeSummary>[0] = {}) {
  return {
    openGraph: vi.fn(async (_path: string, mode: GraphModeDto) =>
      makeSummary({ rowCount: rows.length, linkedBranchCount: mode.kind === 'branch' ? 2 : 0, ...extra }),
    ),
    graphRows: vi.fn(async (_path: string, _mode: GraphModeDto, offset: number, limit: number) =>
      rows.slice(offset, offset + limit),
    ),
    locateCommit: vi.fn(async () => null),
  };
}

function show(gateway: ReturnType<typeof gatewayFor>, props: Record<string, unknown> = {}) {
  const callbacks = {
    onselect: vi.fn(),
    onchoosecommit: vi.fn(),
    onselectchanges: vi.fn(),
    onrowmenu: vi.fn(),
    onmodechange: vi.fn(),
  };
  const result = render(GraphView, {
    path: '/depot',
    gateway,
    memory: freshGraphMemory(),
    changeCount: 1234,
    ...callbacks,
    ...props,
  });
  return { ...result, ...callbacks };
}

const rowElement = (index: number) =>
  document.querySelector<HTMLElement>(`[role="row"][aria-rowindex="${index + 1}"]`)!;

describe('GraphView', () => {
  it('shows the rows of a repository as text, with badges, links and counters', async () => {
    const rows = Array.from({ length: 1000 }, (_, i) => makeRow(i));
    rows[0] = makeRow(0, {
      message: '<img src=x onerror="alert(1)"> correctif',
      references: [
        { name: 'v1.0', kind: 'tag' },
        { name: 'origin/main', kind: 'remote' },
        { name: 'main', kind: 'local' },
      ],
    });
    rows[1] = makeRow(1, {
      links: [
        { merged: true, branch: 'main' },
        { merged: false, branch: null },
      ],
    });
    show(gatewayFor(rows));
    expect(screen.getByRole('status').textContent).toBe('Lecture de l’historique…');
    await waitFor(() => expect(rowElement(0)).toBeTruthy());

    const first = rowElement(0);
    expect(first.querySelector('img')).toBeNull();
    expect(within(first).getByTitle('main').textContent).toBe('main');
    expect(within(first).getByTitle('origin/main, v1.0').textContent).toBe('+2');
    expect(first.textContent).toContain('<img src=x onerror="alert(1)"> correctif');
    expect(first.textContent).toContain(makeRow(0).shortId);
    expect(rowElement(1).textContent).toMatch(/fusion de main\s*départ d’une branche/);

    expect(screen.getByTitle('Commits affichés').textContent?.trim()).toBe('1\u202f000 commits');
    expect(screen.getByRole('button', { name: /Modifications non validées/ }).textContent).toContain(
      '(1\u202f234)',
    );
    expect(screen.getByRole('grid', { name: 'Historique des commits' }).getAttribute('aria-rowcount')).toBe(
      '1000',
    );
  });

  it('chooses a clicked row, opens the row menu on a context click, and moves up to the changes', async () => {
    const view = show(gatewayFor(Array.from({ length: 50 }, (_, i) => makeRow(i))));
    await waitFor(() => expect(rowElement(3)).toBeTruthy());
    // Row 0 is selected, not chosen, once loaded.
    expect(view.onselect).toHaveBeenCalledTimes(1);
    expect(view.onchoosecommit).not.toHaveBeenCalled();

    await fireEvent.click(rowElement(3));
    expect(view.onselect).toHaveBeenLastCalledWith(expect.objectContaining({ id: makeRow(3).id }));
    expect(view.onchoosecommit).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(rowElement(3).getAttribute('aria-selected')).toBe('true'));

    await fireEvent.contextMenu(rowElement(5), { clientX: 40, clientY: 60 });
    expect(view.onrowmenu).toHaveBeenCalledWith(expect.objectContaining({ id: makeRow(5).id }), 40, 60);
    // The row of the open menu reads as hovered and keeps its tooltips off the menu.
    await view.rerender({ menuRow: makeRow(5).id });
    expect(rowElement(5).classList.contains('hovered')).toBe(true);
    expect(rowElement(5).querySelectorAll('[title]')).toHaveLength(0);
    expect(rowElement(4).querySelector('.message')?.getAttribute('title')).toBe(makeRow(4).message);
    // From the keyboard the menu is the selected row's.
    await fireEvent.keyDown(screen.getByRole('grid'), { key: 'F10', shiftKey: true });
    await waitFor(() =>
      expect(view.onrowmenu).toHaveBeenLastCalledWith(expect.objectContaining({ id: makeRow(3).id }), expect.any(Number), expect.any(Number)),
    );

    const grid = screen.getByRole('grid');
    await fireEvent.keyDown(grid, { key: 'ArrowUp' });
    await fireEvent.keyDown(grid, { key: 'ArrowUp' });
    await fireEvent.keyDown(grid, { key: 'ArrowUp' });
    await fireEvent.keyDown(grid, { key: 'ArrowUp' });
    expect(view.onselectchanges).toHaveBeenCalledTimes(1);
    expect(view.onselect).toHaveBeenLastCalledWith(expect.objectContaining({ id: makeRow(0).id }));
  });

  it('offers the single-branch mode only with a default branch, and lists the branches in it', async () => {
    const bare = show(gatewayFor([makeRow(0)], { defaultBranch: null }));
    await waitFor(() => expect(screen.getByTitle('Commits affichés').textContent?.trim()).toBe('1 commit'));
    expect(screen.getByRole('button', { name: 'Une seule branche' })).toHaveProperty('disabled', true);
    bare.unmount();

    const view = show(gatewayFor([makeRow(0), makeRow(1)]));
    const single = await screen.findByRole('button', { name: 'Une seule branche' });
    await waitFor(() => expect(single).toHaveProperty('disabled', false));
    await fireEvent.click(single);
    const select = await screen.findByLabelText<HTMLSelectElement>('Branche affichée');
    expect([...select.options].map((o) => o.value)).toEqual(['main', 'origin/main']);
    expect(select.value).toBe('main');
    expect(view.onmodechange).toHaveBeenCalledWith({ kind: 'branch', branch: 'main' });
    await waitFor(() =>
      expect(screen.getByTitle('Commits affichés').textContent).toMatch(/2 commits\s*·\s*2 branches liées/),
    );
  });

  it('shows the empty and the failed histories, and retries', async () => {
    const empty = show(gatewayFor([]), { changeCount: 0 });
    await screen.findByText('Ce dépôt ne contient encore aucun commit.');
    expect(screen.getByRole('button', { name: 'Aucune modification' })).toBeTruthy();
    expect(empty.onselectchanges).toHaveBeenCalledTimes(1);
    empty.unmount();

    const gateway = gatewayFor([makeRow(0)]);
    gateway.openGraph.mockRejectedValueOnce({ code: 'git', message: 'objet manquant' });
    show(gateway);
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toContain('Impossible de lire l’historique');
    expect(alert.textContent).toContain('Git a signalé une erreur : objet manquant');
    await fireEvent.click(within(alert).getByRole('button', { name: 'Réessayer' }));
    await waitFor(() => expect(rowElement(0)).toBeTruthy());
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('fetches the rows in view again when a refresh sees a new version of the same length', async () => {
    let version = '1';
    let rows = Array.from({ length: 300 }, (_, i) => makeRow(i));
    const gateway = gatewayFor([]);
    gateway.openGraph.mockImplementation(async () => makeSummary({ version, rowCount: 300 }));
    gateway.graphRows.mockImplementation(async (_p, _m, offset, limit) => rows.slice(offset, offset + limit));
    const view = show(gateway);
    await waitFor(() => expect(rowElement(3)?.textContent).toContain('commit 3'));
    version = '2';
    rows = rows.map((row) => ({ ...row, message: `après ${row.message}` }));
    await view.rerender({ refreshCount: 1 });
    await waitFor(() => expect(rowElement(3)?.textContent).toContain('après commit 3'));
    expect(gateway.graphRows.mock.calls.filter((call) => call[2] === 0)).toHaveLength(2);
  });
});

describe('GraphView loading and sideways lanes', () => {
  it('builds the rows only once the skeleton has faded out', async () => {
    const pending: (() => void)[] = [];
    Element.prototype.animate = function () {
      const animation = { onfinish: null as null | (() => void), cancel() {}, currentTime: 0 };
      pending.push(() => animation.onfinish?.());
      return animation as unknown as Animation;
    };
    const gateway = gatewayFor(Array.from({ length: 50 }, (_, i) => makeRow(i)));
    show(gateway);
    await waitFor(() => expect(gateway.graphRows).toHaveBeenCalled());
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(screen.getByText('Lecture de l’historique…')).toBeTruthy();
    expect(document.querySelector('[role="row"], .slot')).toBeNull();
    await waitFor(() => {
      pending.splice(0).forEach((finish) => finish());
      expect(rowElement(0)).toBeTruthy();
    });
    expect(screen.queryByText('Lecture de l’historique…')).toBeNull();
  });

  it('shows a repository again with the rows it showed, without a skeleton or waiting', async () => {
    const gateway = gatewayFor(Array.from({ length: 50 }, (_, i) => makeRow(i)));
    const memory = freshGraphMemory();
    show(gateway, { memory });
    await waitFor(() => expect(rowElement(0)).toBeTruthy());
    cleanup();
    // The opening behind the kept rows never answers here.
    gateway.openGraph.mockImplementation(() => new Promise(() => {}));
    show(gateway, { memory });
    expect(rowElement(0).textContent).toContain('commit 0');
    expect(screen.queryByText('Lecture de l’historique…')).toBeNull();
  });

  it('scrolls the lanes sideways with Shift and the wheel over the graph column only', async () => {
    const rows = Array.from({ length: 50 }, (_, i) => makeRow(i, { lane: i }));
    show(gatewayFor(rows, { laneCount: 50 }));
    await waitFor(() => expect(rowElement(0)).toBeTruthy());
    const grid = screen.getByRole('grid');
    const headX = () => document.querySelector('.changes-row circle')!.getAttribute('cx');
    const wheel = (init: WheelEventInit) => {
      const event = new WheelEvent('wheel', { bubbles: true, cancelable: true, ...init });
      grid.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(headX()).toBe('14');
    expect(wheel({ deltaY: 100, shiftKey: true, clientX: 100 })).toBe(true);
    await waitFor(() => expect(headX()).toBe('-86'));
    expect(wheel({ deltaX: 50, clientX: 100 })).toBe(true);
    await waitFor(() => expect(headX()).toBe('-136'));
    // Over the message column, and a plain vertical wheel, scroll as usual.
    expect(wheel({ deltaX: 50, clientX: 500 })).toBe(false);
    expect(wheel({ deltaY: 100, clientX: 100 })).toBe(false);
    expect(wheel({ deltaX: 8, deltaY: 100, clientX: 100 })).toBe(false);
    expect(headX()).toBe('-136');
  });
});

describe('GraphSearchBox', () => {
  it('steps with Enter and Shift+Enter, and leaves on Escape after clearing', async () => {
    vi.useFakeTimers();
    const onjump = vi.fn();
    const search = new GraphSearch(
      { searchCommits: async () => ({ rows: [4, 8], total: 2 }) },
      '/depot',
      { kind: 'all' },
      onjump,
    );
    const onleave = vi.fn();
    render(GraphSearchBox, { search, onleave });
    const field = screen.getByRole('textbox', { name: 'Rechercher un commit par message, auteur ou identifiant' });
    await fireEvent.input(field, { target: { value: 'fix' } });
    await vi.advanceTimersByTimeAsync(200);
    expect(screen.getByText('1/2')).toBeTruthy();
    await fireEvent.keyDown(field, { key: 'Enter' });
    await fireEvent.keyDown(field, { key: 'Enter', shiftKey: true });
    expect(onjump.mock.calls.map((c) => c[0])).toEqual([4, 8, 4]);
    expect(screen.getByRole('button', { name: 'Correspondance précédente' }).title).toBe(
      'Précédente (Maj + Entrée)',
    );
    await fireEvent.keyDown(field, { key: 'Escape' });
    expect(search.query).toBe('');
    expect(onleave).toHaveBeenCalledTimes(1);
    vi.useRealTimers();
  });
});
