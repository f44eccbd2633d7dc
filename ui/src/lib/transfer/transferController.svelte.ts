// One per open repository: runs its exchanges with the remotes and its long local actions one at
// a time under the transfer strip, asks for credentials through the page, and keeps the
// repository's in-progress operation for the operation banner.
import { getContext, setContext } from 'svelte';
import { commandErrorText, isCommandError } from '../errors';
import type { RemoteGateway } from '../gateways/remote';
import type { CredentialsDto, OperationKind, RemoteProgress } from '../gateways/types';
import { CoalescingRunner } from '../state/coalescingRunner';
import { nextOperationId, type CredentialsRequest } from '../transfers';
import type { PendingCredentials, RunningKind, TransferControllerState, TransferKind } from './controllerTypes';
import { RemoteFlows, type FlowOutcome } from './remoteFlows';

export type TransferGateway = Pick<
  RemoteGateway,
  | 'fetch'
  | 'pull'
  | 'push'
  | 'cancel'
  | 'lfsPull'
  | 'updateSubmodule'
  | 'operation'
  | 'continueOperation'
  | 'skipOperation'
  | 'abortOperation'
  | 'addRemote'
  | 'removeRemote'
  | 'remoteUrl'
  | 'setRemoteUrl'
  | 'confirmAction'
>;

export interface TransferCallbacks {
  // Re-read the repository (a workspace refresh).
  changed: () => void;
  // Show a text in the page's failure banner.
  failure: (text: string) => void;
  // Take that text away again, unless another failure has replaced it since.
  withdraw?: (text: string) => void;
}

export const TRANSFER_TEXTS: Record<TransferKind, { running: string; done: string }> = {
  fetch: { running: 'Récupération des changements', done: 'Changements récupérés' },
  pull: { running: 'Mise à jour de la branche', done: 'Branche mise à jour' },
  push: { running: 'Envoi des changements', done: 'Changements envoyés' },
  other: { running: 'Échange avec le dépôt distant', done: 'Envoi terminé' },
  download: { running: 'Récupération des fichiers', done: 'Fichiers récupérés' },
};

// The abort button's label per operation; its confirmation is titled with it.
export const ABORT_LABELS: Record<Exclude<OperationKind, 'none'>, string> = {
  merge: 'Annuler la fusion',
  rebase: 'Annuler le rebase',
  cherryPick: 'Annuler le cherry-pick',
  revert: 'Abandonner l’annulation',
};

export const DONE_MESSAGE_MS = 2400;

// Stopped by the user, or stopped on conflicts that the repository's state shows.
const SILENT_CODES = new Set(['cancelled', 'operationConflict']);

// A cherry-pick or revert that git still refuses to continue with no conflict left has become
// empty: committing it would change nothing.
export const EMPTY_STEP_TEXT =
  'Ce commit ne change plus rien une fois les conflits résolus : passez-le avec « Passer ce commit », ou abandonnez l’opération.';

export class TransferController implements TransferControllerState {
  #running = $state<RunningKind>('none');
  #progress = $state.raw<RemoteProgress | null>(null);
  #doneMessage = $state<string | null>(null);
  #credentialsRequest = $state.raw<PendingCredentials | null>(null);
  #operation = $state<OperationKind>('none');
  #operationId = $state<string | null>(null);
  #localLabel = $state<string | null>(null);
  #disposed = $state(false);
  // What the last failed banner action showed; the next banner action takes it away.
  #operationFailure: string | null = null;

  readonly #gateway: TransferGateway;
  readonly #path: string;
  readonly #callbacks: TransferCallbacks;
  readonly #flows: RemoteFlows;
  readonly #reader: CoalescingRunner;
  #doneTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(gateway: TransferGateway, path: string, callbacks: TransferCallbacks) {
    this.#gateway = gateway;
    this.#path = path;
    this.#callbacks = callbacks;
    this.#flows = new RemoteFlows(gateway, path, (request) => this.#askCredentials(request), () => !this.#disposed);
    this.#reader = new CoalescingRunner(() => this.#readOperation());
  }

  get running(): RunningKind {
    return this.#running;
  }
  get progress(): RemoteProgress | null {
    return this.#progress;
  }
  get doneMessage(): string | null {
    return this.#doneMessage;
  }
  get credentialsRequest(): PendingCredentials | null {
    return this.#credentialsRequest;
  }
  get operation(): OperationKind {
    return this.#operation;
  }
  get operationId(): string | null {
    return this.#operationId;
  }
  get localLabel(): string | null {
    return this.#localLabel;
  }
  get disposed(): boolean {
    return this.#disposed;
  }

  get runningLabel(): string | null {
    const running = this.#running;
    if (running === 'none') return null;
    return running === 'local' ? this.#localLabel : TRANSFER_TEXTS[running].running;
  }

  get cancellable(): boolean {
    return this.#running !== 'none' && this.#running !== 'local';
  }

  #idle(): boolean {
    return this.#running === 'none' && !this.#disposed;
  }

  fetch(): Promise<void> {
    return this.#transfer('fetch', (id) => this.#flows.fetch(id)).then(() => {});
  }

  pull(): Promise<void> {
    return this.#transfer('pull', (id) => this.#flows.pull(id)).then(() => {});
  }

  push(
    current: { name: string; upstream: string | null } | null,
    remotes: readonly string[],
    trackingBranches: readonly string[] = [],
  ): Promise<void> {
    return this.#transfer('push', (id) => this.#flows.push(current, remotes, id, trackingBranches)).then(() => {});
  }

  async sendBranch(branch: string, remote: string): Promise<boolean> {
    return (await this.#transfer('push', (id) => this.#flows.sendBranch(branch, remote, id))) === 'done';
  }

  pushTag(tag: string, remote: string): Promise<void> {
    return this.#transfer('other', (id) => this.#flows.pushTag(tag, remote, id)).then(() => {});
  }

  deleteRemoteBranch(trackingBranch: string, remote: string): Promise<void> {
    return this.#transfer('other', (id) => this.#flows.deleteRemoteBranch(trackingBranch, remote, id)).then(() => {});
  }

  updateSubmodule(path: string): Promise<void> {
    return this.#transfer('download', (id) => this.#flows.updateSubmodule(path, id)).then(() => {});
  }

  lfsPull(): Promise<void> {
    return this.#transfer('download', (id) => this.#flows.lfsPull(id)).then(() => {});
  }

  // Answers the flow's outcome, or null when the call was ignored or the flow failed.
  async #transfer(kind: TransferKind, flow: (id: string) => Promise<FlowOutcome>): Promise<FlowOutcome | null> {
    if (!this.#idle()) return null;
    this.#start(kind);
    const id = nextOperationId();
    this.#operationId = id;
    let outcome: FlowOutcome | null = null;
    try {
      outcome = await flow(id);
      if (outcome === 'done') this.#showDone(TRANSFER_TEXTS[kind].done);
    } catch (error) {
      this.#report(error);
    }
    this.#finish();
    return outcome;
  }

  async local(label: string, action: () => Promise<string | null>): Promise<void> {
    if (!this.#idle()) return;
    this.#localLabel = label;
    this.#start('local');
    try {
      const message = await action();
      if (message !== null) this.#showDone(message);
    } catch (error) {
      this.#report(error);
    }
    this.#finish();
  }

  #start(running: RunningKind): void {
    this.#running = running;
    this.#progress = null;
    this.#clearDone();
  }

  #finish(): void {
    this.#running = 'none';
    this.#progress = null;
    this.#settle();
  }

  #showDone(message: string): void {
    if (this.#disposed) return;
    this.#clearDone();
    this.#doneMessage = message;
    this.#doneTimer = setTimeout(() => {
      this.#doneTimer = null;
      this.#doneMessage = null;
    }, DONE_MESSAGE_MS);
  }

  #clearDone(): void {
    if (this.#doneTimer !== null) clearTimeout(this.#doneTimer);
    this.#doneTimer = null;
    this.#doneMessage = null;
  }

  #report(error: unknown): void {
    if (this.#disposed) return;
    if (isCommandError(error) && typeof error.code === 'string' && SILENT_CODES.has(error.code)) return;
    this.#callbacks.failure(commandErrorText(error));
  }

  #settle(): void {
    if (this.#disposed) return;
    void this.refresh();
    this.#callbacks.changed();
  }

  async cancel(): Promise<void> {
    const id = this.#operationId;
    if (!this.cancellable || id === null) return;
    try {
      await this.#gateway.cancel(id);
    } catch {
      // The running command ends on its own; nothing to tell the user.
    }
  }

  #askCredentials(request: CredentialsRequest): Promise<CredentialsDto | null> {
    if (this.#disposed) return Promise.resolve(null);
    // The command that asked has ended: its last stage would stay on the strip, often that of
    // another remote than the one now asking.
    this.#progress = null;
    return new Promise((resolve) => {
      const pending: PendingCredentials = {
        ...request,
        answer: (answer) => {
          if (this.#credentialsRequest === pending) this.#credentialsRequest = null;
          resolve(answer);
        },
      };
      this.#credentialsRequest = pending;
    });
  }

  answerCredentials(answer: CredentialsDto | null): void {
    this.#credentialsRequest?.answer(answer);
  }

  noticeProgress(payload: RemoteProgress): void {
    if (this.cancellable && payload.operationId === this.#operationId) this.#progress = payload;
  }

  refresh(): Promise<void> {
    return this.#reader.run();
  }

  async #readOperation(): Promise<void> {
    if (this.#disposed) return;
    let kind: OperationKind;
    try {
      kind = await this.#gateway.operation(this.#path);
    } catch {
      return;
    }
    if (this.#idle()) this.#operation = kind;
  }

  dispose(): void {
    if (this.#disposed) return;
    this.#disposed = true;
    this.#reader.stop();
    this.#clearDone();
    this.answerCredentials(null);
  }

  // Simple actions: quick, no strip; every failure is shown, whatever its code.
  async #simple(action: () => Promise<unknown>, text: (error: unknown) => string = commandErrorText): Promise<void> {
    if (!this.#idle()) return;
    try {
      await action();
    } catch (error) {
      if (!this.#disposed) this.#callbacks.failure(text(error));
    }
    this.#settle();
  }

  removeRemote(name: string): Promise<void> {
    return this.#simple(async () => {
      const confirmed = await this.#gateway.confirmAction({
        title: 'Retirer ce dépôt distant ?',
        message: `Tarnbeck oubliera « ${name} » pour ce dépôt, avec ses branches distantes. Rien n’est supprimé sur le serveur.`,
        action: 'Retirer le dépôt distant',
      });
      if (confirmed && !this.#disposed) await this.#gateway.removeRemote(this.#path, name);
    });
  }

  // A banner action answers whether it sent its command. Once one is carried out, the failure
  // text of an earlier one no longer holds and goes from the page.
  async #operationStep(action: () => Promise<boolean>, text = commandErrorText): Promise<void> {
    const shown = this.#operationFailure;
    let done = false;
    await this.#simple(
      async () => (done = await action()),
      (error) => (this.#operationFailure = text(error)),
    );
    if (!done || shown === null || this.#operationFailure !== shown) return;
    this.#operationFailure = null;
    this.#callbacks.withdraw?.(shown);
  }

  continueOperation(): Promise<void> {
    const operation = this.#operation;
    const emptyWhenRefused = operation === 'cherryPick' || operation === 'revert';
    return this.#operationStep(
      async () => {
        await this.#gateway.continueOperation(this.#path, operation);
        return true;
      },
      (error) =>
        emptyWhenRefused && isCommandError(error) && error.code === 'operationConflict'
          ? EMPTY_STEP_TEXT
          : commandErrorText(error),
    );
  }

  skipOperation(): Promise<void> {
    const operation = this.#operation;
    return this.#operationStep(async () => {
      const confirmed = await this.#gateway.confirmAction({
        title: 'Passer ce commit ?',
        message: 'Ce commit ne sera pas appliqué, et les modifications en conflit seront perdues.',
        action: 'Passer ce commit',
      });
      if (!confirmed || this.#disposed) return false;
      await this.#gateway.skipOperation(this.#path, operation);
      return true;
    });
  }

  abortOperation(): Promise<void> {
    const operation = this.#operation;
    if (operation === 'none') return Promise.resolve();
    return this.#operationStep(async () => {
      const label = ABORT_LABELS[operation];
      const confirmed = await this.#gateway.confirmAction({
        title: `${label} ?`,
        message: 'La branche revient à son état d’avant cette opération. Les conflits déjà résolus seront perdus.',
        action: label,
      });
      if (!confirmed || this.#disposed) return false;
      await this.#gateway.abortOperation(this.#path, operation);
      return true;
    });
  }

  async addRemote(name: string, url: string): Promise<void> {
    await this.#gateway.addRemote(this.#path, name, url);
    this.#settle();
  }

  async setRemoteUrl(name: string, url: string): Promise<void> {
    await this.#gateway.setRemoteUrl(this.#path, name, url);
    this.#settle();
  }

  remoteUrl(name: string): Promise<string> {
    return this.#gateway.remoteUrl(this.#path, name);
  }
}

// Subscribes the controller to the progress events; the answer stops listening, also when it
// comes before the subscription is in place.
export function listenProgress(gateway: Pick<RemoteGateway, 'onProgress'>, controller: TransferControllerState): () => void {
  let stopped = false;
  let unlisten: (() => void) | null = null;
  void gateway
    .onProgress((payload) => controller.noticeProgress(payload))
    .then((stop) => {
      if (stopped) stop();
      else unlisten = stop;
    });
  return () => {
    stopped = true;
    unlisten?.();
  };
}

// The repository page provides its controller to everything it holds.
const CONTEXT = Symbol('transfer controller');

export function provideTransferController(controller: TransferControllerState): TransferControllerState {
  return setContext(CONTEXT, controller);
}

export function transferController(): TransferControllerState {
  return getContext<TransferControllerState>(CONTEXT);
}
