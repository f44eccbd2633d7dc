import { afterEach, describe, expect, it, vi } from 'vitest';
import { invoke, listen } from './ipc';

describe('ipc', () => {
  afterEach(() => {
    delete window.__TARNBECK_IPC__;
  });

  it('hands calls and listeners to the bridge and keeps rejections as they are', async () => {
    const failure = { code: 'invalidPath', message: 'chemin invalide' };
    const bridge = {
      invoke: vi.fn((name: string) =>
        name === 'bad' ? Promise.reject(failure) : Promise.resolve({ name })),
      listen: vi.fn(() => () => {}),
    };
    window.__TARNBECK_IPC__ = bridge;
    await expect(invoke('open_graph', { path: '/r' })).resolves.toEqual({ name: 'open_graph' });
    expect(bridge.invoke).toHaveBeenCalledWith('open_graph', { path: '/r' });
    await expect(invoke('bad')).rejects.toBe(failure);
    const stop = listen('working-tree-changed', () => {});
    expect(typeof stop).toBe('function');
  });

  it('rejects at once, with a plain text, arguments the bridge could not carry', async () => {
    const bridge = { invoke: vi.fn(() => new Promise<never>(() => {})), listen: vi.fn() };
    window.__TARNBECK_IPC__ = bridge;
    const cyclic: Record<string, unknown> = { path: '/r' };
    cyclic.self = cyclic;
    const cases: Record<string, unknown>[] = [
      { path: '/r', mode: new Proxy({ kind: 'all' }, {}) },
      { path: '/r', done: () => {} },
      cyclic,
      { path: '/r', size: 1n },
    ];
    for (const args of cases) {
      const failure = await invoke('search_commits', args).then(
        () => 'answered',
        (error: unknown) => error,
      );
      expect(typeof failure).toBe('string');
      expect(failure).toContain('search_commits');
    }
    expect(bridge.invoke).not.toHaveBeenCalled();
  });

  it('fails plainly when the page runs without the bridge', () => {
    expect(() => invoke('get_workspace')).toThrow();
  });
});
