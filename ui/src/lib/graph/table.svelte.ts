import { commandErrorText, isCommandError } from '../errors';
import type { GraphGateway } from '../gateways/graph';
import type { GraphModeDto, GraphRowDto, GraphSummaryDto } from '../gateways/types';
import {
  branchColorIndex,
  FIRST_LANE_X,
  graphContentWidth,
  laneX,
  physicalScrollTop,
  ROW_HEIGHT,
  tableColumns,
  virtualWindow,
} from './geometry';
import type { GraphMemory } from './memory';
import { GraphPager, PAGE_SIZE, pagesAround, type PagerSnapshot } from './pager';

// What the table needs of the component that shows it and of the page around it.
export interface TableHost {
  onselect(row: GraphRowDto): void;
  onchoosecommit(): void;
  onselectchanges(): void;
  onmodechange(mode: GraphModeDto): void;
  changesSelected(): boolean;
  reducedMotion(): boolean;
  // Resolves once the screen shows the current state.
  settled(): Promise<void>;
  // The scroller's height as laid out now.
  measureViewport(): number;
  scrollTo(position: number, smooth: boolean): void;
}

const ALL: GraphModeDto = { kind: 'all' };

function copyMode(mode: GraphModeDto): GraphModeDto {
  return mode.kind === 'branch' ? { kind: 'branch', branch: mode.branch } : ALL;
}

function sameMode(a: GraphModeDto, b: GraphModeDto): boolean {
  return a.kind === b.kind && (a.kind === 'all' || (b.kind === 'branch' && a.branch === b.branch));
}

// The rows a table last showed of a repository, kept with its memory record: the table built
// again for it (another tab shown and this one again) draws them at once and opens the graph
// behind them, instead of waiting for the opening and the pages before showing anything.
interface KeptRows {
  mode: GraphModeDto;
  // The view's sizes as last laid out: the view built again starts at them, so that measuring it
  // finds the page as laid out already instead of laying it out once more for other columns.
  viewWidth: number;
  viewportHeight: number;
  snapshot: PagerSnapshot;
}
const keptRows = new WeakMap<GraphMemory, KeptRows>();

// The state and behaviour of the commit table: openings and modes, the scroll window, the
// selection and keyboard navigation. The component renders it and reports scrolling.
export class GraphTable {
  mode: GraphModeDto = $state.raw(ALL);
  summary: GraphSummaryDto | null = $state.raw(null);
  failure: string | null = $state(null);
  selectedId: string | null = $state(null);
  // Bumped whenever the shown pages change.
  pagesVersion = $state(0);
  // Bumped by every opening that succeeds: the rows and the canvas are built anew.
  block = $state(0);
  // The scroller's physical position and height.
  scroll = $state(0);
  viewportHeight = $state(0);

  rowCount = $derived(this.summary?.rowCount ?? 0);
  window = $derived(virtualWindow(this.scroll, this.viewportHeight, this.rowCount));
  // The view's width, which decides the columns; 0 until it is laid out.
  viewWidth = $state(0);
  columns = $derived(tableColumns(this.viewWidth, this.summary?.laneCount ?? 1));
  columnWidth = $derived(this.columns.graph);
  // How far the lanes are scrolled sideways inside the column, when they are wider than it.
  #laneScroll = $state(0);
  maxLaneScroll = $derived(
    Math.max(0, graphContentWidth(this.summary?.laneCount ?? 1) - this.columnWidth),
  );
  laneScroll = $derived(Math.min(this.#laneScroll, this.maxLaneScroll));
  singleColor = $derived(
    this.mode.kind === 'branch' ? branchColorIndex(this.mode.branch) - 1 : null,
  );
  canShowSingle = $derived(this.summary !== null && this.summary.defaultBranch !== null);
  // The row of HEAD among the first page, where the working-changes row joins the graph.
  headRow = $derived.by(() => {
    this.pagesVersion;
    const count = Math.min(this.rowCount, PAGE_SIZE);
    for (let i = 0; i < count; i++) {
      const row = this.#shown?.row(i);
      if (row?.isHead) return row;
    }
    return null;
  });

  // The latest opening; the shown one until its summary arrives is `#shown`.
  #current: GraphPager | null = null;
  #shown: GraphPager | null = $state.raw(null);
  #remembered: string | null = null;
  #handed: GraphRowDto | null = null;
  #followed: Promise<number | null> = Promise.resolve(null);
  #showRequest = 0;
  // Set by `reveal` until the located row arrives, whose lane is then brought into view.
  #followLane = false;
  // The window's last top and its last move in rows, which steers fetching ahead.
  #lastTop: number | null = null;
  #step = 0;

  constructor(
    readonly gateway: Pick<GraphGateway, 'openGraph' | 'graphRows' | 'locateCommit'>,
    readonly path: string,
    readonly memory: GraphMemory,
    readonly host: TableHost,
  ) {
    this.mode = copyMode(memory.mode);
    this.selectedId = memory.selectedId;
    if (this.mode.kind === 'branch') this.#remembered = this.mode.branch;
    const kept = keptRows.get(memory);
    if (kept && sameMode(kept.mode, this.mode)) {
      const pager = this.#pager(this.mode);
      pager.restore(kept.snapshot);
      this.#current = pager;
      this.#shown = pager;
      this.summary = kept.snapshot.summary;
      this.viewWidth = kept.viewWidth;
      this.viewportHeight = kept.viewportHeight;
      this.scroll = physicalScrollTop(memory.top, kept.viewportHeight, kept.snapshot.summary.rowCount);
    }
  }

  start(): Promise<boolean> {
    return this.#shown ? this.#reopen(this.#shown) : this.#open(true);
  }

  retry(): Promise<boolean> {
    return this.#open(true);
  }

  dispose(): void {
    const shown = this.#shown;
    const snapshot = shown?.snapshot(this.window.first, this.window.end) ?? null;
    if (shown && snapshot && this.failure === null) {
      keptRows.set(this.memory, {
        mode: copyMode(shown.mode),
        viewWidth: this.viewWidth,
        viewportHeight: this.viewportHeight,
        snapshot,
      });
    } else {
      keptRows.delete(this.memory);
    }
    this.#current = null;
    this.#showRequest += 1;
  }

  row(index: number): GraphRowDto | undefined {
    this.pagesVersion;
    return this.#shown?.row(index);
  }

  #pager(mode: GraphModeDto): GraphPager {
    const pager: GraphPager = new GraphPager(this.gateway, this.path, mode, {
      onChange: () => {
        if (pager === this.#current) this.pagesVersion += 1;
      },
      onFailure: (error) => {
        if (pager === this.#current) this.failure = commandErrorText(error);
      },
    });
    return pager;
  }

  async #open(restore: boolean): Promise<boolean> {
    const mode = this.mode;
    const pager = this.#pager(mode);
    this.#current = pager;
    this.failure = null;
    let summary: GraphSummaryDto;
    try {
      summary = await pager.open();
    } catch (error) {
      if (pager !== this.#current) return false;
      if (mode.kind === 'branch' && isCommandError(error) && error.code === 'unknownBranch') {
        return this.setMode(ALL);
      }
      this.failure = commandErrorText(error);
      return false;
    }
    if (pager !== this.#current) return false;
    const top = restore ? this.memory.top : 0;
    // Placed before the rows are built, so that only the pages at that place are fetched.
    this.scroll = physicalScrollTop(top, this.viewportHeight, summary.rowCount);
    this.summary = summary;
    this.#shown = pager;
    // The rows at that place are asked at once, not after the page has been built around the
    // summary.
    if (summary.rowCount > 0) {
      const row = Math.min(Math.floor(top / ROW_HEIGHT), summary.rowCount - 1);
      pager.ensure(row, row + 1);
    }
    this.block += 1;
    await this.host.settled();
    if (pager !== this.#current) return false;
    this.viewportHeight = this.host.measureViewport();
    this.scroll = physicalScrollTop(top, this.viewportHeight, summary.rowCount);
    this.host.scrollTo(this.scroll, false);
    return true;
  }

  // Kept rows are on screen: scrolled to where they were, they stay while the graph is opened
  // again, as after a refresh (a new version drops them and the pages are fetched anew).
  async #reopen(pager: GraphPager): Promise<boolean> {
    await this.host.settled();
    if (pager !== this.#current) return false;
    this.viewportHeight = this.host.measureViewport();
    this.scroll = physicalScrollTop(this.memory.top, this.viewportHeight, this.rowCount);
    this.host.scrollTo(this.scroll, false);
    try {
      const summary = await pager.open();
      if (pager !== this.#current) return false;
      this.summary = summary;
      return true;
    } catch (error) {
      if (pager !== this.#current) return false;
      if (this.mode.kind === 'branch' && isCommandError(error) && error.code === 'unknownBranch') {
        return this.setMode(ALL);
      }
      this.failure = commandErrorText(error);
      return false;
    }
  }

  setMode(mode: GraphModeDto): Promise<boolean> {
    this.mode = copyMode(mode);
    this.memory.mode = copyMode(mode);
    this.memory.top = 0;
    if (mode.kind === 'branch') this.#remembered = mode.branch;
    // Lanes of the other mode lie elsewhere: the followed row brings its own into view.
    this.#laneScroll = 0;
    const opened = this.#open(false);
    this.#followed = this.#follow(opened, this.selectedId);
    // Told once the following is under way, so that the page's search can wait for it.
    this.host.onmodechange(copyMode(mode));
    return opened;
  }

  // The row of the selected commit in the latest mode, once the switch has placed it (null
  // when the new rows do not hold it).
  followed(): Promise<number | null> {
    return this.#followed;
  }

  // The selection stays on the same commit in the new rows, which are scrolled to it, or is
  // dropped when they do not hold it; row numbers differ from one mode to the other.
  async #follow(opened: Promise<boolean>, id: string | null): Promise<number | null> {
    const pager = this.#current;
    if (!(await opened) || id === null || pager !== this.#current) return null;
    let index: number | null;
    try {
      index = await this.gateway.locateCommit(this.path, this.mode, id);
    } catch {
      index = null;
    }
    if (pager !== this.#current || this.selectedId !== id) return null;
    if (index === null) {
      this.selectedId = null;
      this.memory.selectedId = null;
      this.#handed = null;
      return null;
    }
    this.scrollToRow(index);
    const loaded = this.#shown?.row(index);
    if (loaded?.id === id) this.showLane(loaded);
    else this.#followLane = true;
    return index;
  }

  showAll(): void {
    if (this.mode.kind !== 'all') void this.setMode(ALL);
  }

  showSingle(): void {
    if (this.mode.kind === 'branch' || !this.canShowSingle) return;
    const branch = this.#remembered ?? this.summary?.defaultBranch ?? null;
    if (branch !== null) void this.setMode({ kind: 'branch', branch });
  }

  showBranch(name: string): void {
    void this.setMode({ kind: 'branch', branch: name });
  }

  // After a change of the repository: the same pager reopens, so its pages survive an
  // unchanged version.
  async refresh(): Promise<void> {
    const pager = this.#current;
    if (!pager) return;
    try {
      const summary = await pager.open();
      if (pager === this.#current && pager === this.#shown) this.summary = summary;
    } catch {
      if (pager === this.#current && this.mode.kind === 'branch') void this.setMode(ALL);
    }
  }

  // Fetches what the window needs and remembers where it stands; runs again when pages change,
  // because a new version seen by a refresh drops the pages of the rows in view.
  syncWindow(): void {
    this.pagesVersion;
    const { first, end, top } = this.window;
    const shown = this.#shown;
    if (!shown) return;
    shown.ensure(first, end);
    // Pages arriving call this again without a move: the last move still tells the way.
    if (this.#lastTop !== null && top !== this.#lastTop) this.#step = (top - this.#lastTop) / ROW_HEIGHT;
    this.#lastTop = top;
    shown.prefetch(pagesAround(first, end, this.rowCount, this.#step));
    this.memory.top = top;
  }

  // Keeps the page's selected row in step with the rows on screen.
  syncSelection(): void {
    this.pagesVersion;
    const shown = this.#shown;
    if (!shown) return;
    if (this.selectedId === null) {
      const row = this.window.first === 0 ? shown.row(0) : undefined;
      if (row) this.select(row);
      return;
    }
    const index = this.#selectedIndex();
    const row = index === null ? undefined : shown.row(index);
    if (row && row !== this.#handed) this.#hand(row);
  }

  // A summary without rows leaves the working changes as the only thing to select.
  syncEmpty(): void {
    if (this.summary?.rowCount === 0 && !this.host.changesSelected()) this.host.onselectchanges();
  }

  select(row: GraphRowDto): void {
    this.selectedId = row.id;
    this.memory.selectedId = row.id;
    this.#hand(row);
  }

  choose(row: GraphRowDto): void {
    this.select(row);
    this.host.onchoosecommit();
  }

  scrollLanes(by: number): void {
    this.#laneScroll = Math.min(Math.max(0, this.laneScroll + by), this.maxLaneScroll);
  }

  // Scrolls the lanes sideways just enough to show the row's dot with a lane's margin.
  showLane(row: GraphRowDto): void {
    const x = laneX(row.lane);
    if (x - FIRST_LANE_X < this.laneScroll) this.scrollLanes(x - FIRST_LANE_X - this.laneScroll);
    else if (x + FIRST_LANE_X > this.laneScroll + this.columnWidth) {
      this.scrollLanes(x + FIRST_LANE_X - this.columnWidth - this.laneScroll);
    }
  }

  #hand(row: GraphRowDto): void {
    if (this.#followLane) {
      this.#followLane = false;
      this.showLane(row);
    }
    this.#handed = row;
    this.memory.selectedRow = row;
    this.host.onselect(row);
  }

  // The selected row's index when it is among the rows built.
  selectedIndex(): number | null {
    return this.#selectedIndex();
  }

  #selectedIndex(): number | null {
    const { first, end } = this.window;
    for (let i = first; i < end; i++) {
      if (this.#shown?.row(i)?.id === this.selectedId) return i;
    }
    return null;
  }

  // ArrowDown (1) and ArrowUp (−1) on the list.
  move(by: 1 | -1): void {
    const shown = this.#shown;
    if (!shown || !this.summary) return;
    let target: number;
    if (this.host.changesSelected()) {
      if (by < 0) return;
      target = 0;
    } else {
      const selected = this.selectedId === null ? null : this.#selectedIndex();
      target = selected === null ? Math.ceil(this.window.top / ROW_HEIGHT) : selected + by;
    }
    if (target < 0) {
      this.host.onselectchanges();
      return;
    }
    if (target >= this.rowCount) return;
    const row = shown.row(target);
    if (row) {
      this.choose(row);
      this.showLane(row);
    }
    const { top } = this.window;
    if (ROW_HEIGHT * target < top) this.#scrollToTop(ROW_HEIGHT * target, false);
    else if (ROW_HEIGHT * (target + 1) > top + this.viewportHeight) {
      this.#scrollToTop(ROW_HEIGHT * (target + 1) - this.viewportHeight, false);
    }
  }

  scrollToRow(index: number): void {
    const { top } = this.window;
    const height = this.viewportHeight;
    if (ROW_HEIGHT * index >= top && ROW_HEIGHT * (index + 1) <= top + height) return;
    const target = Math.max(0, ROW_HEIGHT * index - (height - ROW_HEIGHT) / 2);
    const smooth = Math.abs(target - top) < 3 * height && !this.host.reducedMotion();
    this.#scrollToTop(target, smooth);
  }

  #scrollToTop(top: number, smooth: boolean): void {
    const position = physicalScrollTop(top, this.viewportHeight, this.rowCount);
    // An instant jump shows its rows in the same frame; a smooth one follows the scroller.
    if (!smooth) this.scroll = position;
    this.host.scrollTo(position, smooth);
  }

  async showRow(index: number): Promise<void> {
    const request = ++this.#showRequest;
    const shown = this.#shown;
    if (!shown) return;
    this.scrollToRow(index);
    try {
      const row =
        shown.row(index) ?? (await this.gateway.graphRows(this.path, this.mode, index, 1))[0];
      if (row && request === this.#showRequest) {
        this.choose(row);
        this.showLane(row);
      }
    } catch (error) {
      if (request === this.#showRequest) this.failure = commandErrorText(error);
    }
  }

  async reveal(id: string): Promise<void> {
    const pager = this.#current;
    if (!pager) return;
    try {
      const summary = await pager.open();
      if (pager !== this.#current) return;
      this.summary = summary;
      this.#shown = pager;
      let index = await this.gateway.locateCommit(this.path, this.mode, id);
      if (pager !== this.#current) return;
      if (index === null && this.mode.kind === 'branch') {
        if (!(await this.setMode(ALL))) return;
        index = await this.gateway.locateCommit(this.path, this.mode, id);
      }
      if (index === null) return;
      this.scrollToRow(index);
      this.selectedId = id;
      this.memory.selectedId = id;
      const loaded = this.#shown?.row(index);
      if (loaded?.id === id) this.showLane(loaded);
      else this.#followLane = true;
      this.host.onchoosecommit();
    } catch (error) {
      this.failure = commandErrorText(error);
    }
  }
}
