import { describe, expect, it, vi } from 'vitest';
import type { GraphModeDto, GraphRowDto } from '../gateways/types';
import { flush, makeRow, makeSummary } from './fixtures';
import { freshGraphMemory, type GraphMemory } from './memory';
import { GraphTable } from './table.svelte';

// A repository's graph held in memory: all commits, and the first-parent line of some branches.
function fakeGraph(count = 1000) {
  const state = {
    version: '1',
    all: Array.from({ length: count }, (_, i) => makeRow(i)),
    lines: { main: [] as GraphRowDto[], dev: [] as GraphRowDto[] } as Record<string, GraphRowDto[]>,
    defaultBranch: 'main' as string | null,
  };
  state.lines.main = state.all.filter((_, i) => i % 2 === 0);
  state.lines.dev = state.all.slice(0, 10);
  const rowsOf = (mode: GraphModeDto) => {
    if (mode.kind === 'all') return state.all;
    const rows = state.lines[mode.branch];
    if (!rows) throw { code: 'unknownBranch', message: 'cette branche n’existe plus' };
    return rows;
  };
  const gateway = {
    openGraph: vi.fn(async (_path: string, mode: GraphModeDto) =>
      makeSummary({ version: state.version, rowCount: rowsOf(mode).length, defaultBranch: state.defaultBranch }),
    ),
    // Every answer is a fresh copy, as it would be from the back end.
    graphRows: vi.fn(async (_path: string, mode: GraphModeDto, offset: number, limit: number) =>
      rowsOf(mode)
        .slice(offset, offset + limit)
        .map((row) => ({ ...row })),
    ),
    locateCommit: vi.fn(async (_path: string, mode: GraphModeDto, id: string) => {
      const index = rowsOf(mode).findIndex((row) => row.id === id);
      return index < 0 ? null : index;
    }),
  };
  return { state, gateway };
}

function tableOn(graph = fakeGraph(), memory: GraphMemory = freshGraphMemory()) {
  let changes = false;
  const host = {
    onselect: vi.fn(),
    onchoosecommit: vi.fn(() => (changes = false)),
    onselectchanges: vi.fn(() => (changes = true)),
    onmodechange: vi.fn(),
    changesSelected: () => changes,
    reducedMotion: () => false,
    settled: async () => {},
    measureViewport: () => 720,
    // The browser answers a jump with a scroll event.
    scrollTo: vi.fn((position: number) => (table.scroll = position)),
  };
  const table = new GraphTable(graph.gateway, '/depot', memory, host);
  table.viewportHeight = 720;
  // What the component's effects do after every change.
  const settle = async () => {
    for (let n = 0; n < 3; n++) {
      table.syncWindow();
      table.syncSelection();
      await flush();
    }
  };
  const setChanges = (value: boolean) => (changes = value);
  return { table, host, memory, graph, settle, setChanges };
}

describe('GraphTable openings and modes', () => {
  it('opens where the memory left the repository: mode, scroll position and selection', async () => {
    const memory: GraphMemory = {
      mode: { kind: 'branch', branch: 'main' },
      top: 3600,
      selectedId: makeRow(210).id,
      selectedRow: null,
    };
    const { table, host, graph, settle } = tableOn(fakeGraph(), memory);
    await table.start();
    await settle();
    expect(graph.gateway.openGraph).toHaveBeenCalledWith('/depot', { kind: 'branch', branch: 'main' });
    expect(host.scrollTo).toHaveBeenLastCalledWith(3600, false);
    // Only the pages at the restored place are fetched, and the next one ahead.
    expect(graph.gateway.graphRows.mock.calls.map((c) => c[2])).toEqual([0, 128]);
    expect(host.onselect).toHaveBeenCalledWith(graph.state.lines.main[105]);
    expect(host.onselect).toHaveBeenCalledTimes(1);
    expect(host.onchoosecommit).not.toHaveBeenCalled();
    expect(memory.top).toBe(3600);
    expect(memory.selectedRow).toEqual(graph.state.lines.main[105]);
  });

  it('asks the rows at the opening place with the summary, before the page has settled around it', async () => {
    const memory: GraphMemory = { ...freshGraphMemory(), top: 36 * 300 };
    const { table, host, graph } = tableOn(fakeGraph(), memory);
    let settled = () => {};
    host.settled = () => new Promise<void>((resolve) => (settled = resolve));
    const opened = table.start();
    await flush();
    expect(graph.gateway.graphRows.mock.calls.map((c) => c[2])).toEqual([256]);
    settled();
    expect(await opened).toBe(true);

    const empty = tableOn(fakeGraph(0));
    await empty.table.start();
    expect(empty.graph.gateway.graphRows).not.toHaveBeenCalled();
  });

  it('falls back to all branches when the shown branch is gone, on opening and on refresh', async () => {
    const memory: GraphMemory = { ...freshGraphMemory(), mode: { kind: 'branch', branch: 'gone' }, top: 500 };
    const { table, host } = tableOn(fakeGraph(), memory);
    await table.start();
    expect(table.mode).toEqual({ kind: 'all' });
    expect(memory).toMatchObject({ mode: { kind: 'all' }, top: 0 });
    expect(host.onmodechange).toHaveBeenCalledWith({ kind: 'all' });
    expect(table.failure).toBeNull();

    const other = tableOn();
    await other.table.start();
    await other.table.setMode({ kind: 'branch', branch: 'dev' });
    delete other.graph.state.lines.dev;
    await other.table.refresh();
    await flush();
    expect(other.table.mode).toEqual({ kind: 'all' });
    expect(other.table.summary?.rowCount).toBe(1000);
  });

  it('keeps pages and place on a refresh; a new version drops the pages but not the place', async () => {
    const { table, graph, settle } = tableOn();
    await table.start();
    table.scroll = 7200;
    await settle();
    const fetched = graph.gateway.graphRows.mock.calls.length;
    await table.refresh();
    await settle();
    expect(graph.gateway.graphRows.mock.calls.length).toBe(fetched);

    graph.state.version = '2';
    graph.state.all = graph.state.all.map((row) => ({ ...row, message: 'après' }));
    await table.refresh();
    expect(table.row(210)).toBeUndefined();
    await settle();
    expect(table.row(210)?.message).toBe('après');
    expect(table.scroll).toBe(7200);
    expect(table.window.first).toBe(196);
  });

  it('switches modes: the remembered branch, else the default one; nothing without either', async () => {
    const { table, host, graph, memory } = tableOn();
    await table.start();
    table.showSingle();
    await flush();
    expect(table.mode).toEqual({ kind: 'branch', branch: 'main' });
    table.showBranch('dev');
    await flush();
    table.showAll();
    await flush();
    table.showAll();
    table.showSingle();
    await flush();
    expect(host.onmodechange.mock.calls.map((c) => c[0])).toEqual([
      { kind: 'branch', branch: 'main' },
      { kind: 'branch', branch: 'dev' },
      { kind: 'all' },
      { kind: 'branch', branch: 'dev' },
    ]);
    expect(memory.mode).toEqual({ kind: 'branch', branch: 'dev' });

    graph.state.defaultBranch = null;
    const bare = tableOn(graph);
    await bare.table.start();
    expect(bare.table.canShowSingle).toBe(false);
    bare.table.showSingle();
    expect(bare.host.onmodechange).not.toHaveBeenCalled();
  });

  it('shows an opening failure, a failed page too, and retries where it was', async () => {
    const graph = fakeGraph();
    graph.gateway.openGraph.mockRejectedValueOnce({ code: 'notRepository', message: 'pas un dépôt' });
    const memory = { ...freshGraphMemory(), top: 720 };
    const { table, host, settle } = tableOn(graph, memory);
    await table.start();
    expect(table.failure).toBe('Ce dossier n’est pas un dépôt Git.');
    await table.retry();
    expect(table.failure).toBeNull();
    expect(host.scrollTo).toHaveBeenLastCalledWith(720, false);

    graph.gateway.graphRows.mockRejectedValueOnce('refus');
    table.scroll = 36000 - 720;
    await settle();
    expect(table.failure).toBe('Une erreur inattendue est survenue.');
  });
});

describe('GraphTable shown again', () => {
  // A table that showed rows 196 to 223 of `graph`, then went with its page.
  async function shownBefore(graph = fakeGraph(), memory: GraphMemory = freshGraphMemory()) {
    const { table, settle } = tableOn(graph, memory);
    await table.start();
    table.scroll = 7200;
    await settle();
    table.dispose();
    graph.gateway.openGraph.mockClear();
    graph.gateway.graphRows.mockClear();
    return { graph, memory };
  }

  it('draws the rows it kept at once, where they were, and opens the graph behind them', async () => {
    const { graph, memory } = await shownBefore();
    const { table, host, settle } = tableOn(graph, memory);
    // Before any answer.
    expect(table.summary?.rowCount).toBe(1000);
    expect(table.window.first).toBe(196);
    expect(table.row(210)).toEqual(graph.state.all[210]);
    await table.start();
    expect(host.scrollTo).toHaveBeenLastCalledWith(7200, false);
    expect(graph.gateway.openGraph).toHaveBeenCalledTimes(1);
    await settle();
    // The page in view is not fetched again; the ones around it are fetched ahead as ever.
    expect(graph.gateway.graphRows.mock.calls.map((c) => c[2])).not.toContain(128);
    expect(table.row(210)).toEqual(graph.state.all[210]);
  });

  it('lets the kept rows go for a new version, another mode, or a failed opening', async () => {
    const changed = await shownBefore();
    changed.graph.state.version = '2';
    changed.graph.state.all = changed.graph.state.all.map((row) => ({ ...row, message: 'après' }));
    const again = tableOn(changed.graph, changed.memory);
    expect(again.table.row(210)?.message).toBe('commit 210');
    await again.table.start();
    expect(again.table.row(210)).toBeUndefined();
    await again.settle();
    expect(again.table.row(210)?.message).toBe('après');

    const other = await shownBefore();
    other.memory.mode = { kind: 'branch', branch: 'main' };
    expect(tableOn(other.graph, other.memory).table.summary).toBeNull();

    const failed = await shownBefore();
    failed.graph.gateway.openGraph.mockRejectedValueOnce({ code: 'notRepository', message: 'pas un dépôt' });
    const shown = tableOn(failed.graph, failed.memory);
    await shown.table.start();
    expect(shown.table.failure).toBe('Ce dossier n’est pas un dépôt Git.');
    shown.table.dispose();
    expect(tableOn(failed.graph, failed.memory).table.summary).toBeNull();
  });
});

describe('GraphTable selection and navigation', () => {
  it('selects row 0 once loaded while nothing is selected, and the changes of an empty history', async () => {
    const { table, host, settle } = tableOn();
    await table.start();
    expect(host.onselect).not.toHaveBeenCalled();
    await settle();
    expect(host.onselect).toHaveBeenCalledTimes(1);
    expect(table.selectedId).toBe(makeRow(0).id);

    const empty = tableOn(fakeGraph(0));
    await empty.table.start();
    empty.table.syncEmpty();
    empty.table.syncEmpty();
    expect(empty.host.onselectchanges).toHaveBeenCalledTimes(1);
  });

  it('hands a fetched-again row of the selected commit to the page', async () => {
    const { table, host, graph, settle } = tableOn();
    await table.start();
    await settle();
    graph.state.version = '2';
    await table.refresh();
    await settle();
    expect(host.onselect).toHaveBeenCalledTimes(2);
    expect(host.onselect.mock.calls[1][0]).not.toBe(host.onselect.mock.calls[0][0]);
  });

  it('moves with the arrow keys between the changes entry and the rows', async () => {
    const { table, host, settle, setChanges } = tableOn(fakeGraph(30));
    // Thirty rows fill more than the 720-px viewport.
    await table.start();
    await settle();
    setChanges(true);
    table.move(-1);
    expect(host.onchoosecommit).not.toHaveBeenCalled();
    table.move(1);
    expect(host.onchoosecommit).toHaveBeenCalledTimes(1);
    expect(table.selectedId).toBe(makeRow(0).id);
    table.move(-1);
    expect(host.onselectchanges).toHaveBeenCalledTimes(1);
    table.move(1);

    // Down to the bottom edge: the list scrolls just enough to show the next row.
    for (let n = 0; n < 20; n++) table.move(1);
    expect(table.selectedId).toBe(makeRow(20).id);
    await settle();
    expect(host.scrollTo).toHaveBeenLastCalledWith(21 * 36 - 720, false);
    for (let n = 0; n < 20; n++) table.move(1);
    expect(table.selectedId).toBe(makeRow(29).id);
    expect(host.onchoosecommit).toHaveBeenCalledTimes(31);
  });

  it('starts from the first fully visible row when the selection is out of sight', async () => {
    const { table, settle } = tableOn();
    await table.start();
    await settle();
    table.scroll = 36 * 500 + 10;
    await settle();
    table.move(-1);
    expect(table.selectedId).toBe(makeRow(501).id);
  });

  it('shows a row: centres it, fetches it alone when needed, and chooses only the latest', async () => {
    const { table, host, graph, settle } = tableOn();
    await table.start();
    await settle();
    const first = table.showRow(800);
    const second = table.showRow(900);
    await Promise.all([first, second]);
    expect(graph.gateway.graphRows).toHaveBeenCalledWith('/depot', { kind: 'all' }, 900, 1);
    expect(host.scrollTo).toHaveBeenLastCalledWith(900 * 36 - (720 - 36) / 2, false);
    expect(host.onchoosecommit).toHaveBeenCalledTimes(1);
    expect(table.selectedId).toBe(makeRow(900).id);
    // A row already in view does not move the list.
    const moves = host.scrollTo.mock.calls.length;
    await table.showRow(901);
    expect(host.scrollTo.mock.calls.length).toBe(moves);
  });

  it('scrolls smoothly to a row less than three screens away', async () => {
    const { table, host, settle } = tableOn();
    await table.start();
    await settle();
    table.scrollToRow(40);
    expect(host.scrollTo).toHaveBeenLastCalledWith(40 * 36 - 342, true);
  });

  it('reveals a commit off the shown branch in all branches, and ignores one that is nowhere', async () => {
    const memory = { ...freshGraphMemory(), mode: { kind: 'branch', branch: 'main' } as GraphModeDto };
    const { table, host, memory: mem } = tableOn(fakeGraph(), memory);
    await table.start();
    const id = makeRow(301).id;
    await table.reveal(id);
    expect(table.mode).toEqual({ kind: 'all' });
    expect(host.onmodechange).toHaveBeenCalledWith({ kind: 'all' });
    expect(mem.selectedId).toBe(id);
    expect(host.onchoosecommit).toHaveBeenCalledTimes(1);
    expect(host.scrollTo).toHaveBeenLastCalledWith(301 * 36 - 342, false);

    await table.reveal('f'.repeat(40));
    expect(host.onchoosecommit).toHaveBeenCalledTimes(1);
    expect(table.failure).toBeNull();
  });

  it('keeps the selected commit by id across a mode switch, scrolled to, or drops it', async () => {
    const { table, host, memory, settle } = tableOn();
    await table.start();
    await table.showRow(300);
    await settle();
    const id = makeRow(300).id;
    // Row 300 of all branches is row 150 of main.
    table.showSingle();
    expect(await table.followed()).toBe(150);
    await settle();
    expect([table.selectedId, memory.selectedId]).toEqual([id, id]);
    expect(host.scrollTo).toHaveBeenLastCalledWith(150 * 36 - 342, false);
    expect(host.onselect).toHaveBeenLastCalledWith(expect.objectContaining({ id }));
    table.showAll();
    expect(await table.followed()).toBe(300);
    expect(table.selectedId).toBe(id);

    // Row 301 is not on main: the selection goes, and the first row is taken at the top.
    await table.showRow(301);
    table.showSingle();
    expect(await table.followed()).toBeNull();
    table.scroll = 0;
    await settle();
    expect(table.selectedId).toBe(makeRow(0).id);
  });

  it('follows the lane of a row chosen by key, search or location, wider than the column', async () => {
    // 60 lanes need 972 px; the column keeps 360. Row i lies on lane i % 60.
    const graph = fakeGraph();
    graph.state.all = graph.state.all.map((row, i) => ({ ...row, lane: i % 60 }));
    graph.gateway.openGraph.mockImplementation(async () => makeSummary({ rowCount: 1000, laneCount: 60 }));
    const { table, settle } = tableOn(graph);
    await table.start();
    await settle();
    expect([table.columnWidth, table.maxLaneScroll]).toEqual([360, 612]);
    const dotInView = (lane: number) => {
      const x = 14 + 16 * lane - table.laneScroll;
      return x >= 14 && x <= 360 - 14;
    };

    await table.showRow(45);
    expect(dotInView(45)).toBe(true);
    table.move(1);
    expect(table.selectedId).toBe(makeRow(46).id);
    expect(dotInView(46)).toBe(true);
    // Far back to the left, then by location to a row not loaded yet.
    await table.showRow(62);
    expect([dotInView(2), table.laneScroll]).toEqual([true, 32]);
    await table.reveal(makeRow(959).id);
    await settle();
    expect(dotInView(59)).toBe(true);
    expect(table.laneScroll).toBe(612);

    table.scrollLanes(-10_000);
    expect(table.laneScroll).toBe(0);
    table.scrollLanes(10_000);
    expect(table.laneScroll).toBe(612);
  });
});
