import { commandErrorText } from '../errors';
import type { BlameDto } from '../gateways/types';
import { CommitInspector, type CommitReader } from './commitInspector';

// The blame shown in the bottom panel; a newer request drops the answer of an older one.
export class BlameState {
  blame = $state.raw<BlameDto | null>(null);
  loading = $state(false);
  failure = $state<string | null>(null);

  readonly #inspector: CommitInspector;
  #request = 0;
  // The commit and path `blame` belongs to.
  #shown: string | null = null;

  constructor(gateway: CommitReader, path: string) {
    this.#inspector = new CommitInspector(gateway, path);
  }

  // A null id blames the file as it is in the working folder.
  async show(id: string | null, path: string): Promise<void> {
    const request = ++this.#request;
    const key = `${id ?? ''}:${path}`;
    // Another file's lines never stand in for this one's while it loads; the same file's stay.
    if (key !== this.#shown) {
      this.blame = null;
      this.#shown = null;
    }
    this.loading = true;
    this.failure = null;
    try {
      const blame = await this.#inspector.fileBlame(id, path);
      if (request !== this.#request) return;
      this.blame = blame;
      this.#shown = key;
    } catch (error) {
      if (request !== this.#request) return;
      this.blame = null;
      this.#shown = null;
      this.failure = commandErrorText(error);
    }
    this.loading = false;
  }

  dispose(): void {
    this.#request++;
  }
}
