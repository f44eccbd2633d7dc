import type { GraphGateway } from '../gateways/graph';
import type { GraphModeDto, GraphRowDto, GraphSummaryDto } from '../gateways/types';

export const PAGE_SIZE = 128;
export const MAX_PAGES = 64;

// Fetching ahead: enough pages for this many frames at the current speed of scrolling, at
// most this many pages, and one page behind (two when scrolling fast).
const LOOKAHEAD_FRAMES = 8;
const MAX_PAGES_AHEAD = 8;

// The pages to fetch before they come into view, nearest first, for a window of rows first to
// end − 1 that moved by `step` rows since the previous window (negative upwards, 0 standing).
export function pagesAround(first: number, end: number, rowCount: number, step: number): number[] {
  if (end <= first || rowCount <= 0) return [];
  const lastPage = Math.floor((rowCount - 1) / PAGE_SIZE);
  const firstPage = Math.floor(first / PAGE_SIZE);
  const endPage = Math.floor((end - 1) / PAGE_SIZE);
  const speed = Math.abs(step);
  const ahead = Math.min(MAX_PAGES_AHEAD, 1 + Math.ceil((speed * LOOKAHEAD_FRAMES) / PAGE_SIZE));
  const behind = ahead >= 4 ? 2 : 1;
  const [forward, backward] = step < 0 ? [-1, 1] : [1, -1];
  const pages: number[] = [];
  const add = (from: number, direction: number, count: number) => {
    for (let k = 1; k <= count; k++) {
      const page = from + direction * k;
      if (page >= 0 && page <= lastPage) pages.push(page);
    }
  };
  add(forward > 0 ? endPage : firstPage, forward, ahead);
  add(backward > 0 ? endPage : firstPage, backward, behind);
  return pages;
}

// What a pager held of a window of rows: its summary and the pages the window covered.
export interface PagerSnapshot {
  summary: GraphSummaryDto;
  pages: [number, GraphRowDto[]][];
}

export interface PagerEvents {
  onChange: () => void;
  onFailure: (error: unknown) => void;
}

// The rows of one opening of one display mode, fetched in pages and held in least-recently-
// used order. A new graph version invalidates every page; `generation` lets answers that were
// already under way for the old version be recognised and dropped.
export class GraphPager {
  summary: GraphSummaryDto | null = null;
  generation = 0;
  readonly #pages = new Map<number, GraphRowDto[]>();
  readonly #loading = new Set<number>();

  constructor(
    readonly gateway: Pick<GraphGateway, 'openGraph' | 'graphRows'>,
    readonly path: string,
    readonly mode: GraphModeDto,
    readonly events: PagerEvents,
  ) {}

  get heldPages(): number[] {
    return [...this.#pages.keys()];
  }

  // Takes a summary and pages kept from an earlier opening; the next `open` keeps them only
  // when the graph's version is still theirs.
  restore(snapshot: PagerSnapshot): void {
    this.summary = snapshot.summary;
    for (const [page, rows] of snapshot.pages) this.#pages.set(page, rows);
  }

  // The summary and the held pages of rows first to end − 1, or null before any summary.
  snapshot(first: number, end: number): PagerSnapshot | null {
    if (this.summary === null) return null;
    const pages: [number, GraphRowDto[]][] = [];
    if (end > first) {
      for (let page = Math.floor(first / PAGE_SIZE); page <= Math.floor((end - 1) / PAGE_SIZE); page++) {
        const rows = this.#pages.get(page);
        if (rows) pages.push([page, rows]);
      }
    }
    return { summary: this.summary, pages };
  }

  async open(): Promise<GraphSummaryDto> {
    const summary = await this.gateway.openGraph(this.path, this.mode);
    if (this.summary === null || summary.version !== this.summary.version) {
      this.generation += 1;
      this.#pages.clear();
      this.#loading.clear();
    }
    this.summary = summary;
    this.events.onChange();
    return summary;
  }

  row(index: number): GraphRowDto | undefined {
    return this.#pages.get(Math.floor(index / PAGE_SIZE))?.[index % PAGE_SIZE];
  }

  ensure(first: number, end: number): void {
    if (end <= first) return;
    const last = Math.floor((end - 1) / PAGE_SIZE);
    for (let page = Math.floor(first / PAGE_SIZE); page <= last; page++) {
      const rows = this.#pages.get(page);
      if (rows) {
        this.#pages.delete(page);
        this.#pages.set(page, rows);
      } else if (!this.#loading.has(page)) {
        void this.#load(page);
      }
    }
  }

  // Loads the pages not yet held; unlike `ensure`, held pages keep their place in the order of
  // use, so that pages fetched early never push out the ones on screen.
  prefetch(pages: number[]): void {
    for (const page of pages) {
      if (!this.#pages.has(page) && !this.#loading.has(page)) void this.#load(page);
    }
  }

  async #load(page: number): Promise<void> {
    const generation = this.generation;
    this.#loading.add(page);
    try {
      const rows = await this.gateway.graphRows(this.path, this.mode, PAGE_SIZE * page, PAGE_SIZE);
      if (generation !== this.generation) return;
      this.#pages.delete(page);
      this.#pages.set(page, rows);
      this.#forgetOldPages();
      this.events.onChange();
    } catch (error) {
      if (generation === this.generation) this.events.onFailure(error);
    } finally {
      if (generation === this.generation) this.#loading.delete(page);
    }
  }

  #forgetOldPages(): void {
    for (const page of this.#pages.keys()) {
      if (this.#pages.size <= MAX_PAGES) break;
      this.#pages.delete(page);
    }
  }
}
