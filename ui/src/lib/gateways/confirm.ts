import type { Ipc } from '../ipc';
import type { ConfirmRequest } from './types';

// Several gateways ask the same native confirmation; the request's members become the arguments.
export function confirmAction(ipc: Ipc, request: ConfirmRequest): Promise<boolean> {
  return ipc.invoke<boolean>('confirm_action', { ...request });
}
