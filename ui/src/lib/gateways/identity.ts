import { ipc as defaultIpc, type Ipc } from '../ipc';
import type { Identity } from './types';

export function createIdentityGateway(ipc: Ipc = defaultIpc) {
  return {
    getIdentity: () => ipc.invoke<Identity>('get_identity'),
    setIdentity: (name: string, email: string) =>
      ipc.invoke<Identity>('set_identity', { name, email }),
  };
}

export type IdentityGateway = ReturnType<typeof createIdentityGateway>;
