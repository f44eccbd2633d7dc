import type { Ipc } from '../ipc';

// A bridge that records every call and answers from a table, for gateway tests.
export function fakeIpc(answers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const calls: { name: string; args: Record<string, unknown> }[] = [];
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const ipc: Ipc = {
    invoke<T>(name: string, args: Record<string, unknown> = {}) {
      calls.push({ name, args });
      const answer = answers[name];
      try {
        return Promise.resolve((answer ? answer(args) : null) as T);
      } catch (error) {
        return Promise.reject(error);
      }
    },
    listen<T>(event: string, handler: (payload: T) => void) {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      const h = handler as (payload: unknown) => void;
      set.add(h);
      return () => set.delete(h);
    },
  };
  const emit = (event: string, payload: unknown) => {
    for (const handler of listeners.get(event) ?? []) handler(payload);
  };
  const listening = (event: string) => listeners.get(event)?.size ?? 0;
  return { ipc, calls, emit, listening };
}
