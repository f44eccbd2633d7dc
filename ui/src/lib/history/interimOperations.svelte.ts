// INTERIM: stands in for the transfer controller's local actions and operation state until the
// controller lands on the repository page; the page swaps the construction for the real one.
// It runs one action at a time and keeps the repository's operation in progress.
import { commandErrorText, isCommandError } from '../errors';
import type { RemoteGateway } from '../gateways/remote';
import type { OperationKind } from '../gateways/types';
import { CoalescingRunner } from '../state/coalescingRunner';
import type { RunningKind } from '../transfer/controllerTypes';
import type { OperationController } from './controller';

type OperationCalls = Pick<RemoteGateway, 'operation' | 'continueOperation' | 'skipOperation' | 'abortOperation'>;

export class InterimOperations implements OperationController {
  running = $state<RunningKind>('none');
  operation = $state<OperationKind>('none');
  #disposed = false;
  #reader: CoalescingRunner;

  constructor(
    private readonly gateway: OperationCalls,
    private readonly path: string,
    private readonly changed: () => void,
    private readonly failure: (text: string) => void,
  ) {
    this.#reader = new CoalescingRunner(async () => {
      const kind = await this.gateway.operation(this.path);
      if (!this.#disposed && this.running === 'none') this.operation = kind;
    });
  }

  refresh(): Promise<void> {
    return this.#reader.run();
  }

  async local(_label: string, action: () => Promise<string | null>): Promise<void> {
    if (this.running !== 'none') return;
    this.running = 'local';
    try {
      await action();
    } catch (error) {
      // A stop on conflicts shows as the banner, not as an error.
      const quiet = isCommandError(error) && (error.code === 'cancelled' || error.code === 'operationConflict');
      if (!quiet && !this.#disposed) this.failure(commandErrorText(error));
    } finally {
      this.running = 'none';
      await this.#settle();
    }
  }

  continueOperation = () => this.#simple((kind) => this.gateway.continueOperation(this.path, kind));
  skipOperation = () => this.#simple((kind) => this.gateway.skipOperation(this.path, kind));
  abortOperation = () => this.#simple((kind) => this.gateway.abortOperation(this.path, kind));

  dispose(): void {
    this.#disposed = true;
    this.#reader.stop();
  }

  async #simple(action: (kind: OperationKind) => Promise<unknown>): Promise<void> {
    if (this.running !== 'none') return;
    try {
      await action(this.operation);
    } catch (error) {
      if (!this.#disposed) this.failure(commandErrorText(error));
    }
    await this.#settle();
  }

  async #settle(): Promise<void> {
    if (this.#disposed) return;
    await this.refresh();
    this.changed();
  }
}
