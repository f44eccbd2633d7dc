import { commandErrorText } from '../errors';
import type { GraphGateway } from '../gateways/graph';
import type { GraphModeDto } from '../gateways/types';
import { formatCount } from './rows';

export const SEARCH_DELAY_MS = 120;

// The commit search of the graph on screen. Typing asks once per pause; only the answer to the
// latest run is applied, so an answer overtaken by newer typing, a reset or disposal is dropped.
export class GraphSearch {
  query = $state('');
  rows: number[] = $state.raw([]);
  matches: ReadonlySet<number> = $state.raw(new Set());
  total = $state(0);
  position = $state(-1);
  searched = $state(false);
  failure: string | null = $state(null);

  label = $derived.by(() => {
    if (!this.searched) return '';
    if (this.total === 0) return 'Aucun';
    return `${this.position + 1}/${formatCount(this.total)}`;
  });

  #request = 0;
  #timer: ReturnType<typeof setTimeout> | null = null;
  #mode: GraphModeDto;

  constructor(
    private readonly gateway: Pick<GraphGateway, 'searchCommits'>,
    private readonly path: string,
    mode: GraphModeDto,
    private readonly onjump: (row: number) => void,
    // After a mode switch: the row the selected commit has in the new mode, or null.
    private readonly followed: () => Promise<number | null> = async () => null,
  ) {
    this.#mode = mode;
  }

  get mode(): GraphModeDto {
    return this.#mode;
  }

  setQuery(text: string): void {
    this.query = text;
    this.searched = false;
    this.#cancelTimer();
    if (text.trim() === '') {
      this.#reset();
      return;
    }
    // A run still under way answers for text that is no longer in the field.
    this.#request += 1;
    this.#timer = setTimeout(() => {
      this.#timer = null;
      void this.#run('jump');
    }, SEARCH_DELAY_MS);
  }

  // Row numbers change with the mode: the matches are read again, and a selected commit that is
  // one of them stays the current match instead of the first being chosen.
  setMode(mode: GraphModeDto): void {
    this.#mode = mode;
    if (this.query.trim() !== '') void this.#run('follow');
  }

  refresh(): void {
    if (this.query.trim() !== '') void this.#run('keep');
  }

  next(): void {
    this.#step(1);
  }

  previous(): void {
    this.#step(-1);
  }

  clear(): void {
    this.query = '';
    this.#cancelTimer();
    this.#reset();
  }

  dispose(): void {
    this.#cancelTimer();
    this.#request += 1;
  }

  async #run(how: 'jump' | 'keep' | 'follow'): Promise<void> {
    const request = ++this.#request;
    try {
      const answer = await this.gateway.searchCommits(this.path, this.#mode, this.query);
      const selected = how === 'follow' ? await this.followed() : null;
      if (request !== this.#request) return;
      const kept = selected === null ? -1 : answer.rows.indexOf(selected);
      if (kept >= 0) this.position = kept;
      const jump = how === 'jump' || (how === 'follow' && kept < 0);
      this.rows = answer.rows;
      this.matches = new Set(answer.rows);
      this.total = answer.total;
      this.searched = true;
      this.failure = null;
      // A kept position must still point at a match.
      if (jump || this.position < 0 || this.position >= answer.rows.length) {
        this.position = answer.rows.length > 0 ? 0 : -1;
      }
      if (jump && answer.rows.length > 0) this.onjump(answer.rows[0]);
    } catch (error) {
      if (request === this.#request) this.failure = commandErrorText(error);
    }
  }

  #step(by: 1 | -1): void {
    const n = this.rows.length;
    if (n === 0) return;
    this.position = (this.position + by + n) % n;
    this.onjump(this.rows[this.position]);
  }

  #reset(): void {
    this.#request += 1;
    this.rows = [];
    this.matches = new Set();
    this.total = 0;
    this.position = -1;
    this.searched = false;
    this.failure = null;
  }

  #cancelTimer(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }
}
