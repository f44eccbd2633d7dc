import { commandErrorText } from '../errors';
import type { CommitDetailsDto, CommitFileDto, FileDiffDto, GraphRowDto } from '../gateways/types';
import { CommitInspector, type CommitReader } from './commitInspector';

// Rows passed over faster than this are never loaded.
export const SELECTION_REST_MS = 70;

// The commit shown in the details panel and the file of it shown below. Each request takes the
// next value of its counter; an answer whose value is no longer the latest is dropped.
export class CommitSelection {
  row = $state.raw<GraphRowDto | null>(null);
  details = $state.raw<CommitDetailsDto | null>(null);
  detailsLoading = $state(false);
  detailsFailure = $state<string | null>(null);
  file = $state.raw<CommitFileDto | null>(null);
  diff = $state.raw<FileDiffDto | null>(null);
  diffLoading = $state(false);
  diffFailure = $state<string | null>(null);

  readonly #inspector: CommitInspector;
  #timer: ReturnType<typeof setTimeout> | null = null;
  #selection = 0;
  #diffRequest = 0;
  // What a retry asks again: the row's commit, or the commit chosen by id.
  #lastId: string | null = null;

  constructor(gateway: CommitReader, path: string) {
    this.#inspector = new CommitInspector(gateway, path);
  }

  select(row: GraphRowDto): void {
    if (this.row !== null && this.row.id === row.id) {
      this.row = row;
      return;
    }
    this.row = row;
    const request = ++this.#selection;
    this.detailsLoading = true;
    this.detailsFailure = null;
    this.#clearTimer();
    this.#timer = setTimeout(() => {
      this.#timer = null;
      void this.#load(row.id, request);
    }, SELECTION_REST_MS);
  }

  selectCommit(id: string): void {
    this.row = null;
    const request = ++this.#selection;
    this.#clearTimer();
    void this.#load(id, request);
  }

  retry(): void {
    const id = this.row?.id ?? this.#lastId;
    if (id === null) return;
    void this.#load(id, ++this.#selection);
  }

  async selectFile(entry: CommitFileDto, full = false): Promise<void> {
    const details = this.details;
    if (details === null) return;
    const request = ++this.#diffRequest;
    this.file = entry;
    this.diffLoading = true;
    this.diffFailure = null;
    try {
      const diff = await this.#inspector.fileDiff(details.id, entry, full);
      if (request !== this.#diffRequest) return;
      this.diff = diff;
    } catch (error) {
      if (request !== this.#diffRequest) return;
      this.diff = null;
      this.diffFailure = commandErrorText(error);
    }
    this.diffLoading = false;
  }

  dispose(): void {
    this.#clearTimer();
    this.#selection++;
    this.#diffRequest++;
  }

  async #load(id: string, request: number): Promise<void> {
    this.#lastId = id;
    this.detailsLoading = true;
    this.detailsFailure = null;
    let details: CommitDetailsDto;
    try {
      details = await this.#inspector.commitDetails(id);
    } catch (error) {
      if (request !== this.#selection) return;
      this.details = null;
      this.detailsLoading = false;
      this.detailsFailure = commandErrorText(error);
      this.#clearFile();
      return;
    }
    if (request !== this.#selection) return;
    this.details = details;
    this.detailsLoading = false;
    if (details.files.length > 0) void this.selectFile(details.files[0]);
    else this.#clearFile();
  }

  #clearFile(): void {
    this.#diffRequest++;
    this.file = null;
    this.diff = null;
    this.diffFailure = null;
    this.diffLoading = false;
  }

  #clearTimer(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }
}
