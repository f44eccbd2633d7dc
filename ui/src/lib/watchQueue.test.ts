import { describe, expect, it } from 'vitest';
import { WatchQueue } from './watchQueue';

describe('WatchQueue', () => {
  it('sends each request only once the previous one has answered, failures included', async () => {
    const started: (string | null)[] = [];
    const finish: (() => void)[] = [];
    const queue = new WatchQueue(
      (path) =>
        new Promise<void>((resolve, reject) => {
          started.push(path);
          finish.push(path === '/a' ? () => reject(new Error('refus')) : resolve);
        }),
    );
    queue.request('/a');
    queue.request('/b');
    const last = queue.request(null);
    await Promise.resolve();
    expect(started).toEqual(['/a']);
    finish[0]();
    await new Promise((r) => setTimeout(r, 0));
    expect(started).toEqual(['/a', '/b']);
    finish[1]();
    await new Promise((r) => setTimeout(r, 0));
    finish[2]();
    await last;
    expect(started).toEqual(['/a', '/b', null]);
  });
});
