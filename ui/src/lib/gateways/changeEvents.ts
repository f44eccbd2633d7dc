import { ipc as defaultIpc, type Ipc } from '../ipc';
import type { Unlisten } from './types';

export function createChangeEvents(ipc: Ipc = defaultIpc) {
  return {
    // Null stops watching.
    watchRepository: (path: string | null) => ipc.invoke<null>('watch_repository', { path }),
    onChange: (listener: (path: string) => void): Promise<Unlisten> =>
      Promise.resolve(ipc.listen<string>('working-tree-changed', listener)),
    // True when the window went to the notification area, false when it came back.
    onWindowHidden: (listener: (hidden: boolean) => void): Promise<Unlisten> =>
      Promise.resolve(ipc.listen<boolean>('window-hidden', listener)),
  };
}

export type ChangeEvents = ReturnType<typeof createChangeEvents>;
