import { ipc as defaultIpc, type Ipc } from '../ipc';
import { confirmAction } from './confirm';
import type {
  ConfirmRequest,
  DiffSide,
  FileEntry,
  FileSelectionDto,
  LineActionDto,
  LineRefDto,
  WorkingChangesDto,
  WorkingDiffDto,
} from './types';

export function createWorkingTreeGateway(ipc: Ipc = defaultIpc) {
  return {
    workingChanges: (path: string) => ipc.invoke<WorkingChangesDto>('working_changes', { path }),
    workingDiff: (path: string, selection: { entry: FileEntry; side: DiffSide }, full: boolean) =>
      ipc.invoke<WorkingDiffDto>('working_diff', {
        path,
        file: selection.entry.path,
        oldFile: selection.entry.oldPath,
        side: selection.side,
        untracked: selection.entry.untracked ?? false,
        full,
      }),
    stage: (path: string, files: FileSelectionDto) =>
      ipc.invoke<null>('stage_files', { path, files }),
    unstage: (path: string, files: FileSelectionDto) =>
      ipc.invoke<null>('unstage_files', { path, files }),
    discard: (path: string, tracked: string[], untracked: string[]) =>
      ipc.invoke<null>('discard_files', { path, tracked, untracked }),
    applyLines: (
      path: string,
      file: string,
      action: LineActionDto,
      lines: LineRefDto[],
      fingerprint: string,
    ) => ipc.invoke<null>('apply_lines', { path, file, action, lines, fingerprint }),
    confirmDiscard: (request: ConfirmRequest) => confirmAction(ipc, request),
    createCommit: (path: string, subject: string, body: string, amend: boolean) =>
      ipc.invoke<null>('create_commit', { path, subject, body, amend }),
    lastCommitMessage: (path: string) => ipc.invoke<string | null>('last_commit_message', { path }),
  };
}

export type WorkingTreeGateway = ReturnType<typeof createWorkingTreeGateway>;
