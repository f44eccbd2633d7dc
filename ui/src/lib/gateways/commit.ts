import { ipc as defaultIpc, type Ipc } from '../ipc';
import type { BlameDto, CommitDetailsDto, FileDiffDto, FileEntry } from './types';

export function createCommitGateway(ipc: Ipc = defaultIpc) {
  return {
    commitDetails: (path: string, commit: string) =>
      ipc.invoke<CommitDetailsDto>('commit_details', { path, commit }),
    // A null commit blames the file as it is in the working folder.
    fileBlame: (path: string, commit: string | null, file: string) =>
      ipc.invoke<BlameDto>('file_blame', { path, commit, file }),
    fileDiff: (path: string, commit: string, entry: FileEntry, full: boolean) =>
      ipc.invoke<FileDiffDto>('file_diff', {
        path,
        commit,
        file: entry.path,
        oldFile: entry.oldPath,
        full,
      }),
  };
}

export type CommitGateway = ReturnType<typeof createCommitGateway>;
