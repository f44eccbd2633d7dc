import { ipc as defaultIpc, type Ipc } from '../ipc';

export interface StartupProgress {
  fraction: number;
  label: string;
}

export function createStartupGateway(ipc: Ipc = defaultIpc) {
  return {
    report: ({ fraction, label }: StartupProgress) =>
      ipc.invoke<null>('startup_progress', { fraction, label }),
    ready: () => ipc.invoke<null>('startup_ready'),
  };
}

export type StartupGateway = ReturnType<typeof createStartupGateway>;
