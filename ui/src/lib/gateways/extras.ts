import { ipc as defaultIpc, type Ipc } from '../ipc';
import { confirmAction } from './confirm';
import type { ConfirmRequest, LfsStatus, SubmoduleEntry, WorktreeEntry } from './types';

export function createExtrasGateway(ipc: Ipc = defaultIpc) {
  return {
    submodules: (path: string) => ipc.invoke<SubmoduleEntry[]>('submodules', { path }),
    worktrees: (path: string) => ipc.invoke<WorktreeEntry[]>('worktrees', { path }),
    addWorktree: (path: string, target: string, branch: string, createBranch: boolean) =>
      ipc.invoke<null>('add_worktree', { path, target, branch, createBranch }),
    removeWorktree: (path: string, target: string, force: boolean) =>
      ipc.invoke<null>('remove_worktree', { path, target, force }),
    lfsStatus: (path: string) => ipc.invoke<LfsStatus>('lfs_status', { path }),
    lfsTrack: (path: string, pattern: string) => ipc.invoke<null>('lfs_track', { path, pattern }),
    lfsUntrack: (path: string, pattern: string) =>
      ipc.invoke<null>('lfs_untrack', { path, pattern }),
    confirmAction: (request: ConfirmRequest) => confirmAction(ipc, request),
  };
}

export type ExtrasGateway = ReturnType<typeof createExtrasGateway>;
