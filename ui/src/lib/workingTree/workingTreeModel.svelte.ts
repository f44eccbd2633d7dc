import { diffDocument, isChange } from '../diff/diffLines';
import { commandErrorText, isCommandError } from '../errors';
import type { WorkingTreeGateway } from '../gateways/workingTree';
import type { ChangeEntryDto, LineActionDto, WorkingChangesDto, WorkingDiffDto } from '../gateways/types';
import { CoalescingRunner, RequestCounter } from '../state/coalescingRunner';
import { emptyCommitMessage, splitCommitMessage, type CommitMessageState } from './commitMessage';
import { EMPTY_PICK, prunePick, type FilePick } from './filePick';
import { WorkingTreeClient, type FileSelection } from './workingTreeClient';

export type { FileSelection } from './workingTreeClient';

const NO_CHANGES: WorkingChangesDto = Object.freeze({ staged: [], unstaged: [], totalStaged: 0, totalUnstaged: 0 });
const NO_LINES: ReadonlySet<number> = new Set();

const diffKey = (selection: FileSelection) => `${selection.side}\0${selection.file.path}`;

// Two answers show the same diff when their fingerprints agree; without one, when their diffs
// are the same text.
function sameDiff(a: WorkingDiffDto, b: WorkingDiffDto): boolean {
  if (a.fingerprint !== '' || b.fingerprint !== '') return a.fingerprint === b.fingerprint;
  return JSON.stringify(a.diff) === JSON.stringify(b.diff);
}

function firstEntry(changes: WorkingChangesDto): FileSelection | null {
  if (changes.unstaged.length > 0) return { file: changes.unstaged[0], side: 'unstaged' };
  if (changes.staged.length > 0) return { file: changes.staged[0], side: 'staged' };
  return null;
}

// What the store kept of a selection is only trusted when it has the shape of one.
export function rememberedSelection(value: unknown): FileSelection | null {
  if (typeof value !== 'object' || value === null) return null;
  const { file, side } = value as { file?: { path?: unknown }; side?: unknown };
  if ((side !== 'staged' && side !== 'unstaged') || typeof file?.path !== 'string') return null;
  return value as FileSelection;
}

// The working tree of one repository as the changes panel and the file panel draw it. Reads are
// coalesced; one action runs at a time and calls made meanwhile are ignored.
export class WorkingTreeModel {
  changes = $state.raw<WorkingChangesDto>(NO_CHANGES);
  loaded = $state(false);
  failure = $state<string | null>(null);
  needsIdentity = $state(false);
  selected = $state.raw<FileSelection | null>(null);
  picked = $state.raw<FilePick>(EMPTY_PICK);
  diff = $state.raw<WorkingDiffDto | null>(null);
  shownKey = $state('');
  diffLoading = $state(false);
  diffFailure = $state<string | null>(null);
  lineSelection = $state.raw<ReadonlySet<number>>(NO_LINES);
  busy = $state(false);
  committing = $state(false);
  commitCount = $state(0);
  subject = $state('');
  body = $state('');
  amend = $state(false);

  // A partly staged file counts once, unless a side was cut and only the totals are known.
  readonly count = $derived.by(() => {
    const { staged, unstaged, totalStaged, totalUnstaged } = this.changes;
    if (staged.length !== totalStaged || unstaged.length !== totalUnstaged) return totalStaged + totalUnstaged;
    const paths = new Set<string>();
    for (const entry of staged) paths.add(entry.path);
    for (const entry of unstaged) paths.add(entry.path);
    return paths.size;
  });

  readonly hasTrackedChanges = $derived.by(() => {
    const { unstaged, totalStaged, totalUnstaged } = this.changes;
    return totalStaged > 0 || unstaged.length !== totalUnstaged || unstaged.some((entry) => !entry.untracked);
  });

  readonly multiSelection = $derived.by((): FilePick => {
    if (this.picked.paths.size > 0) return this.picked;
    const selected = this.selected;
    if (selected !== null) return { side: selected.side, paths: new Set([selected.file.path]), anchor: selected.file.path };
    return EMPTY_PICK;
  });

  readonly pickedFiles = $derived.by((): ChangeEntryDto[] => {
    const { side, paths } = this.multiSelection;
    if (paths.size === 0) return [];
    return this.changes[side].filter((entry) => paths.has(entry.path));
  });

  readonly #client: WorkingTreeClient;
  readonly #runner: CoalescingRunner;
  readonly #diffRequests = new RequestCounter();
  readonly #onchange: () => unknown;
  #active = false;
  #disposed = false;
  #readFailed = false;
  // The message typed before amending, given back when amending is unticked.
  #saved: { subject: string; body: string } | null = null;

  constructor(
    gateway: WorkingTreeGateway,
    path: string,
    draft: CommitMessageState = emptyCommitMessage(),
    selection: FileSelection | null = null,
    onchange: () => unknown = () => {},
  ) {
    this.#client = new WorkingTreeClient(gateway, path);
    this.#runner = new CoalescingRunner(() => this.#read());
    this.#onchange = onchange;
    this.subject = draft.subject;
    this.body = draft.body;
    this.amend = draft.amend;
    this.selected = selection;
  }

  get path(): string {
    return this.#client.path;
  }

  get active(): boolean {
    return this.#active;
  }

  get draft(): CommitMessageState {
    return { subject: this.subject, body: this.body, amend: this.amend };
  }

  setActive(flag: boolean): Promise<void> {
    if (flag === this.#active) return Promise.resolve();
    this.#active = flag;
    return flag ? this.refresh() : Promise.resolve();
  }

  refresh(): Promise<void> {
    return this.#runner.run();
  }

  dispose(): void {
    this.#disposed = true;
    this.#runner.stop();
    this.#diffRequests.invalidate();
  }

  selectFile(file: ChangeEntryDto, side: FileSelection['side'], full = false): Promise<void> {
    return this.#showDiff({ file, side }, full, false);
  }

  setLineSelection(selection: ReadonlySet<number>): void {
    this.lineSelection = selection;
  }

  pick(pick: FilePick): void {
    this.picked = pick;
  }

  clearPicked(): void {
    this.picked = EMPTY_PICK;
  }

  stageFile = (entry: ChangeEntryDto) => this.#act(() => this.#client.stageFile(entry));
  stageFiles = (entries: readonly ChangeEntryDto[]) => this.#act(() => this.#client.stageFiles(entries));
  stageAll = () => this.#act(() => this.#client.stageAll());
  unstageFile = (entry: ChangeEntryDto) => this.#act(() => this.#client.unstageFile(entry));
  unstageFiles = (entries: readonly ChangeEntryDto[]) => this.#act(() => this.#client.unstageFiles(entries));
  unstageAll = () => this.#act(() => this.#client.unstageAll());
  discardFile = (entry: ChangeEntryDto) => this.#act(() => this.#client.discardFile(entry));
  discardFiles = (entries: readonly ChangeEntryDto[]) => this.#act(() => this.#client.discardFiles(entries));

  // The picked rows of a text diff, as the positions line staging names them by.
  applyToLines(action: LineActionDto): Promise<void> {
    const selected = this.selected;
    const shown = this.diff;
    if (selected === null || shown === null || shown.diff.kind !== 'text') return Promise.resolve();
    const rows = diffDocument(shown.diff.hunks).lines;
    const positions = [...this.lineSelection]
      .sort((a, b) => a - b)
      .filter((index) => isChange(rows[index]))
      .map((index) => rows[index].position!);
    return this.#act(() => this.#client.applyToLines(selected.file, action, positions, shown.fingerprint));
  }

  async setAmend(flag: boolean): Promise<void> {
    if (flag === this.amend) return;
    this.amend = flag;
    this.failure = null;
    if (!flag) {
      if (this.#saved !== null) ({ subject: this.subject, body: this.body } = this.#saved);
      this.#saved = null;
      return;
    }
    const saved = { subject: this.subject, body: this.body };
    this.#saved = saved;
    // An answer counts only while this very tick is still in force.
    const current = () => !this.#disposed && this.amend && this.#saved === saved;
    try {
      const message = await this.#client.lastMessage();
      if (!current()) return;
      if (message === null) {
        this.amend = false;
        this.#saved = null;
        return;
      }
      ({ subject: this.subject, body: this.body } = splitCommitMessage(message));
    } catch (error) {
      if (!current()) return;
      this.amend = false;
      this.#saved = null;
      this.failure = commandErrorText(error);
    }
  }

  async commit(): Promise<void> {
    if (this.busy || this.#disposed) return;
    this.busy = true;
    this.committing = true;
    this.failure = null;
    this.needsIdentity = false;
    try {
      await this.#client.commit(this.subject, this.body, this.amend);
      if (!this.#disposed) {
        this.subject = '';
        this.body = '';
        this.amend = false;
        this.#saved = null;
        this.commitCount += 1;
        await this.#settle();
      }
    } catch (error) {
      if (!this.#disposed) {
        this.needsIdentity = isCommandError(error) && error.code === 'missingIdentity';
        this.failure = commandErrorText(error);
      }
    }
    this.busy = false;
    this.committing = false;
  }

  dismissFailure(): void {
    this.failure = null;
    this.needsIdentity = false;
  }

  // A client operation answers false when the user declined its confirmation: nothing was
  // done, so there is nothing to read again either.
  async #act(operation: () => Promise<unknown>): Promise<void> {
    if (this.busy || this.#disposed) return;
    this.busy = true;
    this.failure = null;
    this.needsIdentity = false;
    let declined = false;
    try {
      declined = (await operation()) === false;
    } catch (error) {
      if (!this.#disposed) this.failure = commandErrorText(error);
    }
    if (!this.#disposed && !declined) await this.#settle();
    this.busy = false;
  }

  async #settle(): Promise<void> {
    await this.refresh();
    try {
      await this.#onchange();
    } catch {
      // The page's refresh reports its own failures.
    }
  }

  async #read(): Promise<void> {
    const previous = this.changes;
    let answer: WorkingChangesDto;
    try {
      answer = await this.#client.read();
    } catch (error) {
      if (this.#disposed) return;
      this.loaded = true;
      this.#readFailed = true;
      this.failure = commandErrorText(error);
      return;
    }
    if (this.#disposed) return;
    // The same answer again keeps the very same records, so that nothing on screen is redrawn.
    const changes = JSON.stringify(answer) === JSON.stringify(previous) ? previous : answer;
    this.changes = changes;
    this.picked = prunePick(this.picked, changes[this.picked.side]);
    this.loaded = true;
    if (this.#readFailed) this.failure = null;
    this.#readFailed = false;
    if (!this.#active) return;
    const chosen = this.#choose(previous, changes);
    if (chosen === null) this.#clearDiff();
    else await this.#showDiff(chosen, false, true);
  }

  // The same file when it is still on its side; else the one now at its place; else the first.
  #choose(previous: WorkingChangesDto, changes: WorkingChangesDto): FileSelection | null {
    const selected = this.selected;
    if (selected === null) return firstEntry(changes);
    const list = changes[selected.side];
    const same = list.find((entry) => entry.path === selected.file.path);
    if (same) return { file: same, side: selected.side };
    if (list.length === 0) return firstEntry(changes);
    const place = previous[selected.side].findIndex((entry) => entry.path === selected.file.path);
    return { file: list[Math.min(Math.max(place, 0), list.length - 1)], side: selected.side };
  }

  async #showDiff(selection: FileSelection, full: boolean, refresh: boolean): Promise<void> {
    const request = this.#diffRequests.next();
    const key = diffKey(selection);
    const alreadyShown = key === this.shownKey;
    this.selected = selection;
    if (!(refresh && alreadyShown)) {
      this.diffLoading = true;
      this.lineSelection = NO_LINES;
    }
    try {
      const answer = await this.#client.diff(selection, full);
      if (!this.#diffRequests.isLatest(request)) return;
      this.diffFailure = null;
      this.diffLoading = false;
      const shown = this.diff;
      if (alreadyShown && shown !== null) {
        // A full diff the user asked for stays until the file is chosen again.
        if (refresh && answer.diff.kind === 'tooLarge') return;
        if (sameDiff(shown, answer)) return;
      }
      this.diff = answer;
      this.shownKey = key;
      this.lineSelection = NO_LINES;
    } catch (error) {
      if (!this.#diffRequests.isLatest(request)) return;
      this.diff = null;
      this.shownKey = key;
      this.lineSelection = NO_LINES;
      this.diffLoading = false;
      this.diffFailure = commandErrorText(error);
    }
  }

  #clearDiff(): void {
    this.#diffRequests.invalidate();
    this.selected = null;
    this.diff = null;
    this.shownKey = '';
    this.diffLoading = false;
    this.diffFailure = null;
    this.lineSelection = NO_LINES;
  }
}
