import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CommitSearchDto, GraphModeDto } from '../gateways/types';
import { deferred } from './fixtures';
import { GraphSearch, SEARCH_DELAY_MS } from './search.svelte';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const answer = (rows: number[], total = rows.length): CommitSearchDto => ({ rows, total });

function searchWith(searchCommits: (path: string, mode: GraphModeDto, query: string) => Promise<CommitSearchDto>) {
  const gateway = { searchCommits: vi.fn(searchCommits) };
  const onjump = vi.fn();
  const search = new GraphSearch(gateway, '/depot', { kind: 'all' }, onjump);
  return { search, gateway, onjump };
}

async function type(search: GraphSearch, text: string) {
  for (let n = 1; n <= text.length; n++) {
    search.setQuery(text.slice(0, n));
    await vi.advanceTimersByTimeAsync(40);
  }
  await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
}

describe('GraphSearch', () => {
  it('sends one request after a pause in typing and jumps to the first match', async () => {
    const { search, gateway, onjump } = searchWith(async () => answer([4, 9, 30]));
    await type(search, 'fixe');
    expect(gateway.searchCommits).toHaveBeenCalledTimes(1);
    expect(gateway.searchCommits).toHaveBeenCalledWith('/depot', { kind: 'all' }, 'fixe');
    expect(onjump).toHaveBeenCalledWith(4);
    expect([...search.matches]).toEqual([4, 9, 30]);
    expect(search.label).toBe('1/3');
  });

  it('sends the text as typed, and nothing for blank text, which clears the results', async () => {
    const { search, gateway } = searchWith(async () => answer([1]));
    await type(search, ' ab ');
    expect(gateway.searchCommits).toHaveBeenLastCalledWith('/depot', { kind: 'all' }, ' ab ');
    search.setQuery('   ');
    await vi.advanceTimersByTimeAsync(500);
    expect(gateway.searchCommits).toHaveBeenCalledTimes(1);
    expect([search.rows, search.matches.size, search.total, search.position, search.label]).toEqual([[], 0, 0, -1, '']);
  });

  it('steps through the matches with wrap-around in both directions', async () => {
    const { search, onjump } = searchWith(async () => answer([2, 5, 8, 13, 21]));
    await type(search, 'x');
    for (let n = 0; n < 4; n++) search.next();
    expect(search.label).toBe('5/5');
    search.next();
    expect(search.position).toBe(0);
    search.previous();
    expect(search.label).toBe('5/5');
    expect(onjump.mock.calls.map((c) => c[0])).toEqual([2, 5, 8, 13, 21, 2, 21]);
  });

  it('reads "Aucun" without matches and does not move the view; stepping does nothing', async () => {
    const { search, onjump } = searchWith(async () => answer([]));
    await type(search, 'zz');
    expect(search.label).toBe('Aucun');
    search.next();
    search.previous();
    expect(onjump).not.toHaveBeenCalled();
  });

  it('shows the full total with French grouping while only the capped rows are reachable', async () => {
    const rows = Array.from({ length: 10000 }, (_, i) => i * 2);
    const { search } = searchWith(async () => answer(rows, 12000));
    await type(search, 'a');
    expect(search.label).toBe('1/12\u202f000');
    search.previous();
    expect(search.position).toBe(9999);
  });

  it('drops an answer overtaken by newer typing, a clear or disposal', async () => {
    const first = deferred<CommitSearchDto>();
    const second = deferred<CommitSearchDto>();
    const calls = [first, second];
    const { search, onjump } = searchWith(() => calls.shift()!.promise);
    await type(search, 'ab');
    search.setQuery('abc');
    first.resolve(answer([1]));
    await vi.advanceTimersByTimeAsync(0);
    expect(search.searched).toBe(false);
    expect(onjump).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    search.clear();
    second.resolve(answer([7]));
    await vi.advanceTimersByTimeAsync(0);
    expect([search.query, search.rows, search.searched]).toEqual(['', [], false]);
    expect(onjump).not.toHaveBeenCalled();
  });

  it('keeps the results on a failure, which shows its text', async () => {
    const searchCommits = vi
      .fn()
      .mockResolvedValueOnce(answer([3, 6]))
      .mockRejectedValueOnce({ code: 'unknownBranch', message: 'cette branche n’existe plus' });
    const { search } = searchWith(searchCommits);
    await type(search, 'a');
    search.refresh();
    await vi.advanceTimersByTimeAsync(0);
    expect(search.failure).toBe('Cette branche n’existe plus.');
    expect([search.rows, search.label]).toEqual([[3, 6], '1/2']);
  });

  it('runs again on a refresh without moving, keeping a position that is still valid', async () => {
    const searchCommits = vi
      .fn()
      .mockResolvedValueOnce(answer([1, 2, 3]))
      .mockResolvedValueOnce(answer([1, 2, 3, 4]))
      .mockResolvedValueOnce(answer([9]));
    const { search, onjump } = searchWith(searchCommits);
    await type(search, 'a');
    search.next();
    search.next();
    onjump.mockClear();
    search.refresh();
    await vi.advanceTimersByTimeAsync(0);
    expect(search.label).toBe('3/4');
    search.refresh();
    await vi.advanceTimersByTimeAsync(0);
    expect(search.label).toBe('1/1');
    expect(onjump).not.toHaveBeenCalled();
  });

  it('runs again in a new mode: the followed selection stays the current match, else the first is chosen', async () => {
    const searchCommits = vi
      .fn()
      .mockResolvedValueOnce(answer([10, 20]))
      .mockResolvedValueOnce(answer([3, 7]))
      .mockResolvedValueOnce(answer([5]));
    const gateway = { searchCommits };
    const onjump = vi.fn();
    const followed = vi.fn<() => Promise<number | null>>();
    const search = new GraphSearch(gateway, '/depot', { kind: 'all' }, onjump, followed);
    search.setMode({ kind: 'branch', branch: 'main' });
    expect(searchCommits).not.toHaveBeenCalled();
    await type(search, 'a');
    search.next();
    onjump.mockClear();
    // The selected commit is row 7 of the new mode, one of its matches.
    followed.mockResolvedValueOnce(7);
    search.setMode({ kind: 'branch', branch: 'dev' });
    await vi.advanceTimersByTimeAsync(0);
    expect(searchCommits).toHaveBeenLastCalledWith('/depot', { kind: 'branch', branch: 'dev' }, 'a');
    expect(search.label).toBe('2/2');
    expect(onjump).not.toHaveBeenCalled();
    // Dropped, or not a match: the search chooses its first match.
    followed.mockResolvedValueOnce(null);
    search.setMode({ kind: 'all' });
    await vi.advanceTimersByTimeAsync(0);
    expect([search.label, onjump.mock.calls]).toEqual(['1/1', [[5]]]);
  });
});
