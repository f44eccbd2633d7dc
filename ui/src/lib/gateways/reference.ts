import { ipc as defaultIpc, type Ipc } from '../ipc';
import { confirmAction } from './confirm';
import type { ConfirmRequest, RepositoryRefs, StashAction } from './types';

export function createReferenceGateway(ipc: Ipc = defaultIpc) {
  return {
    repositoryRefs: (path: string) => ipc.invoke<RepositoryRefs>('repository_refs', { path }),
    createBranch: (path: string, name: string, start: string, switchTo: boolean) =>
      ipc.invoke<null>('create_branch', { path, name, start, switch: switchTo }),
    switchBranch: (path: string, name: string) =>
      ipc.invoke<null>('switch_branch', { path, name }),
    trackRemoteBranch: (path: string, name: string) =>
      ipc.invoke<null>('track_remote_branch', { path, name }),
    renameBranch: (path: string, name: string, newName: string) =>
      ipc.invoke<null>('rename_branch', { path, name, newName }),
    deleteBranch: (path: string, name: string, force: boolean) =>
      ipc.invoke<null>('delete_branch', { path, name, force }),
    createTag: (path: string, name: string, target: string, message: string) =>
      ipc.invoke<null>('create_tag', { path, name, target, message }),
    deleteTag: (path: string, name: string) => ipc.invoke<null>('delete_tag', { path, name }),
    stashSave: (path: string, message: string, includeUntracked: boolean) =>
      ipc.invoke<null>('stash_save', { path, message, includeUntracked }),
    stashApply: (path: string, index: number, id: string, action: StashAction) =>
      ipc.invoke<null>('stash_apply', { path, index, id, action }),
    confirmAction: (request: ConfirmRequest) => confirmAction(ipc, request),
  };
}

export type ReferenceGateway = ReturnType<typeof createReferenceGateway>;
