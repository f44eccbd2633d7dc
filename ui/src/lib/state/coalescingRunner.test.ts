import { describe, expect, it } from 'vitest';
import { CoalescingRunner, RequestCounter } from './coalescingRunner';

function deferred() {
  let resolve!: () => void;
  const promise = new Promise<void>((r) => (resolve = r));
  return { promise, resolve };
}

describe('CoalescingRunner', () => {
  it('turns any number of requests during a run into exactly one more run, sharing its promise', async () => {
    const gates = [deferred(), deferred()];
    let calls = 0;
    const runner = new CoalescingRunner(() => gates[calls++]!.promise);
    const first = runner.run();
    const second = runner.run();
    const third = runner.run();
    expect(second).toBe(first);
    expect(third).toBe(first);
    gates[0]!.resolve();
    await Promise.resolve();
    await Promise.resolve();
    expect(calls).toBe(2);
    gates[1]!.resolve();
    await first;
    expect(calls).toBe(2);
    expect(runner.running).toBe(false);
  });

  it('starts no run after stop, and keeps going after a failed run when more was asked', async () => {
    let calls = 0;
    let gate = deferred();
    const runner = new CoalescingRunner(async () => {
      calls += 1;
      await gate.promise;
      if (calls === 1) throw new Error('read failed');
    });
    const loop = runner.run();
    runner.run();
    gate.resolve();
    await loop;
    expect(calls).toBe(2);

    gate = deferred();
    const again = runner.run();
    runner.run();
    runner.stop();
    gate.resolve();
    await again;
    expect(calls).toBe(3);
    await runner.run();
    expect(calls).toBe(3);
  });
});

describe('RequestCounter', () => {
  it('keeps only the latest answer and drops everything after invalidate', () => {
    const counter = new RequestCounter();
    const a = counter.next();
    const b = counter.next();
    expect(counter.isLatest(a)).toBe(false);
    expect(counter.isLatest(b)).toBe(true);
    counter.invalidate();
    expect(counter.isLatest(b)).toBe(false);
  });
});
