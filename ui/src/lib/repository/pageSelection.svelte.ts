// What the repository page shows as its subject: a graph row's commit, the working-tree changes,
// a stash, a pull request or a pipeline. Each choice clears the others it cannot stand beside.
import type { GraphRowDto, OperationKind, StashDto } from '../gateways/types';

export interface SelectionHost {
  // The repository memory: what outlives the page.
  memory: { selectedRow: GraphRowDto | null; changesSelected: boolean };
  commit: { select(row: GraphRowDto): void; selectCommit(id: string): void };
  working: { setActive(flag: boolean): unknown };
  // The hosting lists, when the repository has them.
  pulls: () => { select(id: number | null): void } | null;
  runs: () => { select(id: string | null): void } | null;
  // Opens the right card when it is hidden.
  showRight: () => void;
}

export type CardKey = 'changes' | `pull:${number}` | `pipeline:${string}` | 'commit';

export class PageSelection {
  stash = $state.raw<StashDto | null>(null);
  changesSelected = $state(false);
  #lastOperation: OperationKind = 'none';
  readonly #host: SelectionHost;

  constructor(host: SelectionHost, operation: OperationKind = 'none') {
    this.#host = host;
    this.changesSelected = host.memory.changesSelected;
    this.#lastOperation = operation;
    void host.working.setActive(this.changesSelected);
  }

  // A row the graph hands over, whether the user picked it or the graph chose its first one:
  // it never takes the card from the changes or from a stash, only an explicit return does.
  rowSelected(row: GraphRowDto): void {
    this.#host.memory.selectedRow = row;
    if (this.stash === null) this.#host.commit.select(row);
  }

  selectChanges(): void {
    this.#clearOthers();
    this.#setChanges(true);
  }

  // The user chose a commit of the graph again.
  backToCommit(): void {
    const hadStash = this.stash !== null;
    this.#clearOthers();
    this.#setChanges(false);
    const row = this.#host.memory.selectedRow;
    if (hadStash && row) this.#host.commit.select(row);
  }

  selectStash(stash: StashDto): void {
    this.stash = stash;
    this.#host.pulls()?.select(null);
    this.#host.runs()?.select(null);
    this.#setChanges(false);
    this.#host.commit.selectCommit(stash.id);
  }

  selectPull(id: number): void {
    this.stash = null;
    this.#setChanges(false);
    this.#host.runs()?.select(null);
    this.#host.pulls()?.select(id);
    this.#host.showRight();
  }

  selectRun(id: string): void {
    this.stash = null;
    this.#setChanges(false);
    this.#host.pulls()?.select(null);
    this.#host.runs()?.select(id);
    this.#host.showRight();
  }

  closeHosting(): void {
    this.#host.pulls()?.select(null);
    this.#host.runs()?.select(null);
  }

  // An operation that starts brings its conflicts forward.
  operationChanged(operation: OperationKind): void {
    const started = this.#lastOperation === 'none' && operation !== 'none';
    this.#lastOperation = operation;
    if (started) this.selectChanges();
  }

  // A fresh stash listing: the shown stash follows its id, or the card returns to the commit.
  stashesChanged(stashes: readonly StashDto[], loaded: boolean): void {
    const shown = this.stash;
    if (shown === null || !loaded) return;
    const fresh = stashes.find((stash) => stash.id === shown.id);
    if (fresh) {
      if (fresh !== shown) this.stash = fresh;
    } else this.backToCommit();
  }

  #clearOthers(): void {
    this.stash = null;
    this.closeHosting();
  }

  #setChanges(flag: boolean): void {
    this.changesSelected = flag;
    this.#host.memory.changesSelected = flag;
    void this.#host.working.setActive(flag);
  }
}

// The right card's content, first match wins.
export function cardKey(
  changesSelected: boolean,
  pull: { id: number } | null,
  run: { id: string } | null,
): CardKey {
  if (changesSelected) return 'changes';
  if (pull) return `pull:${pull.id}`;
  if (run) return `pipeline:${run.id}`;
  return 'commit';
}
