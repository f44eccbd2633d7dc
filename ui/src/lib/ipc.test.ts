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

  it('fails plainly when the page runs without the bridge', () => {
    expect(() => invoke('get_workspace')).toThrow();
  });
});
