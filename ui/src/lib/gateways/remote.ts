import { ipc as defaultIpc, type Ipc } from '../ipc';
import { confirmAction } from './confirm';
import type {
  ConfirmRequest,
  CredentialsDto,
  OperationKind,
  PullModeDto,
  PushRequestDto,
  RemoteProgress,
  RepositoryRecord,
  Unlisten,
} from './types';

type Credentials = CredentialsDto | null;

export function createRemoteGateway(ipc: Ipc = defaultIpc) {
  return {
    cloneRepository: (
      url: string,
      parent: string,
      name: string,
      credentials: Credentials,
      operationId: string,
    ) =>
      ipc.invoke<RepositoryRecord>('clone_repository', {
        request: { url, parent, name },
        credentials,
        operationId,
      }),
    fetch: (path: string, credentials: Credentials, operationId: string) =>
      ipc.invoke<null>('fetch_remotes', { path, credentials, operationId }),
    pull: (path: string, mode: PullModeDto, credentials: Credentials, operationId: string) =>
      ipc.invoke<null>('pull_branch', { path, mode, credentials, operationId }),
    push: (path: string, request: PushRequestDto, credentials: Credentials, operationId: string) =>
      ipc.invoke<null>('push_branch', { path, request, credentials, operationId }),
    cancel: (operationId: string) => ipc.invoke<null>('cancel_remote', { operationId }),
    onProgress: (listener: (progress: RemoteProgress) => void): Promise<Unlisten> =>
      Promise.resolve(ipc.listen<RemoteProgress>('remote-progress', listener)),
    addRemote: (path: string, name: string, url: string) =>
      ipc.invoke<null>('add_remote', { path, name, url }),
    removeRemote: (path: string, name: string) => ipc.invoke<null>('remove_remote', { path, name }),
    remoteUrl: (path: string, name: string) => ipc.invoke<string>('remote_url', { path, name }),
    setRemoteUrl: (path: string, name: string, url: string) =>
      ipc.invoke<null>('set_remote_url', { path, name, url }),
    lfsPull: (path: string, credentials: Credentials, operationId: string) =>
      ipc.invoke<null>('lfs_pull', { path, credentials, operationId }),
    updateSubmodule: (
      path: string,
      submodule: string,
      credentials: Credentials,
      operationId: string,
    ) => ipc.invoke<null>('update_submodule', { path, submodule, credentials, operationId }),
    operation: (path: string) => ipc.invoke<OperationKind>('repository_operation', { path }),
    continueOperation: (path: string, operation: OperationKind) =>
      ipc.invoke<null>('continue_operation', { path, operation }),
    skipOperation: (path: string, operation: OperationKind) =>
      ipc.invoke<null>('skip_operation', { path, operation }),
    abortOperation: (path: string, operation: OperationKind) =>
      ipc.invoke<null>('abort_operation', { path, operation }),
    confirmAction: (request: ConfirmRequest) => confirmAction(ipc, request),
  };
}

export type RemoteGateway = ReturnType<typeof createRemoteGateway>;
