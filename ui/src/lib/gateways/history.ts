import { ipc as defaultIpc, type Ipc } from '../ipc';
import { confirmAction } from './confirm';
import type {
  ConfirmRequest,
  ConflictChoice,
  ConflictDocument,
  ConflictSide,
  RebaseCandidates,
  OperationKind,
  RebaseStepDto,
} from './types';

export function createHistoryGateway(ipc: Ipc = defaultIpc) {
  return {
    operation: (path: string) => ipc.invoke<OperationKind>('repository_operation', { path }),
    merge: (path: string, reference: string) =>
      ipc.invoke<boolean>('merge_reference', { path, reference }),
    rebaseOnto: (path: string, reference: string) =>
      ipc.invoke<null>('rebase_onto', { path, reference }),
    cherryPick: (path: string, commit: string) =>
      ipc.invoke<null>('cherry_pick_commit', { path, commit }),
    revert: (path: string, commit: string) => ipc.invoke<null>('revert_commit', { path, commit }),
    rebaseCandidates: (path: string, from: string) =>
      ipc.invoke<RebaseCandidates>('rebase_candidates', { path, from }),
    compareBranches: (path: string, source: string, target: string) =>
      ipc.invoke<unknown>('compare_branches', { path, source, target }),
    runInteractiveRebase: (path: string, from: string, head: string, steps: RebaseStepDto[]) =>
      ipc.invoke<null>('run_interactive_rebase', { path, from, head, steps }),
    rewordCommit: (path: string, commit: string, head: string, subject: string, body: string) =>
      ipc.invoke<null>('reword_commit', { path, commit, head, subject, body }),
    readConflict: (path: string, file: string) =>
      ipc.invoke<ConflictDocument>('read_conflict', { path, file }),
    resolveConflictSide: (path: string, file: string, side: ConflictSide) =>
      ipc.invoke<null>('resolve_conflict_side', { path, file, side }),
    applyConflictResolution: (
      path: string,
      file: string,
      choices: ConflictChoice[],
      fingerprint: string,
    ) => ipc.invoke<null>('apply_conflict_resolution', { path, file, choices, fingerprint }),
    confirmAction: (request: ConfirmRequest) => confirmAction(ipc, request),
  };
}

export type HistoryGateway = ReturnType<typeof createHistoryGateway>;
