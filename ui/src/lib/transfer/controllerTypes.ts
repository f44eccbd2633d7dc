// What the repository page, the references sidebar, the history service and the hosting panels
// see of a repository's transfer controller. One transfer or local action runs at a time; every
// call made while something runs is ignored.
import type { CredentialsDto, OperationKind, RemoteProgress } from '../gateways/types';
import type { CredentialsRequest } from '../transfers';

export type TransferKind = 'fetch' | 'pull' | 'push' | 'other' | 'download';
export type RunningKind = 'none' | TransferKind | 'local';

export interface PendingCredentials extends CredentialsRequest {
  answer(credentials: CredentialsDto | null): void;
}

export interface TransferControllerState {
  readonly running: RunningKind;
  readonly progress: RemoteProgress | null;
  readonly doneMessage: string | null;
  readonly credentialsRequest: PendingCredentials | null;
  readonly operation: OperationKind;
  readonly operationId: string | null;
  readonly localLabel: string | null;
  readonly disposed: boolean;
  readonly runningLabel: string | null;
  readonly cancellable: boolean;

  fetch(): Promise<void>;
  pull(): Promise<void>;
  // The current branch as the references listing gives it (null when HEAD is detached), and
  // the listing's remote-tracking branches ("origin/main"), which tell whether publishing
  // creates the remote branch or only starts following it.
  push(
    current: { name: string; upstream: string | null } | null,
    remotes: readonly string[],
    trackingBranches?: readonly string[],
  ): Promise<void>;
  sendBranch(branch: string, remote: string): Promise<boolean>;
  pushTag(tag: string, remote: string): Promise<void>;
  deleteRemoteBranch(trackingBranch: string, remote: string): Promise<void>;
  updateSubmodule(path: string): Promise<void>;
  lfsPull(): Promise<void>;
  // The action answers its done message, or null for none.
  local(label: string, action: () => Promise<string | null>): Promise<void>;
  cancel(): Promise<void>;
  answerCredentials(answer: CredentialsDto | null): void;
  noticeProgress(payload: RemoteProgress): void;
  refresh(): Promise<void>;
  dispose(): void;

  // Simple actions: every failure goes to the page's failure callback, then the page settles.
  // Removing a remote, skipping and aborting ask their own confirmation first; continuing,
  // skipping and aborting pass the operation kind the controller holds.
  removeRemote(name: string): Promise<void>;
  continueOperation(): Promise<void>;
  skipOperation(): Promise<void>;
  abortOperation(): Promise<void>;
  // Their failures go back to the caller (the name dialog).
  addRemote(name: string, url: string): Promise<void>;
  setRemoteUrl(name: string, url: string): Promise<void>;
  remoteUrl(name: string): Promise<string>;
}
