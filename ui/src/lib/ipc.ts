// The only door to the back end. The shell injects the bridge at document start.
export interface IpcBridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
}

declare global {
  interface Window {
    __TARNBECK_IPC__?: IpcBridge;
  }
}

function bridge(): IpcBridge {
  const b = window.__TARNBECK_IPC__;
  if (!b) throw new Error('pont IPC absent');
  return b;
}

export function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return bridge().invoke(name, args) as Promise<T>;
}

export function listen<T = unknown>(event: string, handler: (payload: T) => void): () => void {
  return bridge().listen(event, handler as (payload: unknown) => void);
}

// What the gateways need of the bridge; tests hand them a fake.
export interface Ipc {
  invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: (payload: T) => void): () => void;
}

export const ipc: Ipc = { invoke, listen };
