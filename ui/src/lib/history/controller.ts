// The part of the transfer controller that history operations use: one action at a time, and
// the repository's operation in progress.
import type { TransferControllerState } from '../transfer/controllerTypes';

export type OperationController = Pick<
  TransferControllerState,
  | 'running'
  | 'operation'
  | 'local'
  | 'continueOperation'
  | 'skipOperation'
  | 'abortOperation'
>;
