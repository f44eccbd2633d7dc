import type { Ipc } from '../ipc';

// Hands every call's arguments over as a plain snapshot: values taken from reactive state are
// proxies, which cannot be posted to the back end as they are.
export function sendingSnapshots(ipc: Ipc): Ipc {
  return {
    invoke<T>(name: string, args?: Record<string, unknown>) {
      return ipc.invoke<T>(name, args === undefined ? undefined : $state.snapshot(args));
    },
    listen: (event, handler) => ipc.listen(event, handler),
  };
}
