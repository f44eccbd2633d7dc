import type { CommitGateway } from '../gateways/commit';
import type { BlameDto, CommitDetailsDto, FileDiffDto, FileEntry } from '../gateways/types';
import { LruCache } from './lruCache';

export type CommitReader = Pick<CommitGateway, 'commitDetails' | 'fileDiff' | 'fileBlame'>;

// The answers of one repository's commit reads, kept while their owner lives. A commit never
// changes, so its answers stay true; the working-tree file does, so its blame is never kept.
export class CommitInspector {
  readonly #details = new LruCache<CommitDetailsDto>(200);
  readonly #diffs = new LruCache<FileDiffDto>(50);
  readonly #blames = new LruCache<BlameDto>(50);

  constructor(
    private readonly gateway: CommitReader,
    private readonly path: string,
  ) {}

  commitDetails(id: string): Promise<CommitDetailsDto> {
    return this.#details.lookup(id, () => this.gateway.commitDetails(this.path, id));
  }

  fileDiff(id: string, entry: FileEntry, full = false): Promise<FileDiffDto> {
    // A plain copy: the entry may be a reactive proxy, which the bridge cannot post.
    const file: FileEntry = { path: entry.path, oldPath: entry.oldPath };
    return this.#diffs.lookup(`${id}\0${entry.path}\0${full}`, () =>
      this.gateway.fileDiff(this.path, id, file, full),
    );
  }

  fileBlame(id: string | null, path: string): Promise<BlameDto> {
    if (id === null) return this.gateway.fileBlame(this.path, null, path);
    return this.#blames.lookup(`${id}\0${path}`, () => this.gateway.fileBlame(this.path, id, path));
  }
}
