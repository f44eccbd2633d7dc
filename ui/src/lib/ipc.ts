// The only door to the back end. The shell injects the bridge at document start.
export interface IpcBridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
}

declare global {
  interface Window {
    __TARNBECK_IPC__?: IpcBridge;
    // Set by the frame benchmark: each answer's handling is recorded as a performance measure.
    __TARNBECK_TRACE__?: boolean;
  }
}

// From an answer's arrival to the end of the task that handles it (the continuations and the
// updates they start, with any task queued before).
function traced<T>(name: string, answer: Promise<T>): Promise<T> {
  return answer.then((value) => {
    const start = performance.now();
    setTimeout(() => performance.measure(`answer ${name}`, { start, end: performance.now() }));
    return value;
  });
}

function bridge(): IpcBridge {
  const b = window.__TARNBECK_IPC__;
  if (!b) throw new Error('pont IPC absent');
  return b;
}

// Whether `args` can cross the bridge as it stands. The web view copies a message with the
// structured clone, which refuses functions and proxies (a reactive store's state is one) and
// leaves such a call unanswered for ever; the back end then reads it as JSON, which refuses
// cycles.
function sendable(args: unknown): boolean {
  try {
    structuredClone(args);
    JSON.stringify(args);
    return true;
  } catch {
    return false;
  }
}

export function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const b = bridge();
  if (!sendable(args)) {
    return Promise.reject(`arguments impossibles à transmettre pour ${name}`);
  }
  const answer = b.invoke(name, args) as Promise<T>;
  return window.__TARNBECK_TRACE__ ? traced(name, answer) : answer;
}

export function listen<T = unknown>(event: string, handler: (payload: T) => void): () => void {
  return bridge().listen(event, (payload) => {
    if (!window.__TARNBECK_TRACE__) return handler(payload as T);
    const start = performance.now();
    setTimeout(() => performance.measure(`event ${event}`, { start, end: performance.now() }));
    handler(payload as T);
  });
}

// What the gateways need of the bridge; tests hand them a fake.
export interface Ipc {
  invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: (payload: T) => void): () => void;
}

export const ipc: Ipc = { invoke, listen };
