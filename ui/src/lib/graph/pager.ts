import type { GraphGateway } from '../gateways/graph';
import type { GraphModeDto, GraphRowDto, GraphSummaryDto } from '../gateways/types';

export const PAGE_SIZE = 128;
export const MAX_PAGES = 64;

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
