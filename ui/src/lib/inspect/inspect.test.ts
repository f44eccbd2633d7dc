import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CommitFileDto, FileEntry } from '../gateways/types';
import { deferred, makeRow } from '../graph/fixtures';
import { BlameState } from './blameState.svelte';
import { CommitInspector } from './commitInspector';
import { CommitSelection, SELECTION_REST_MS } from './commitSelection.svelte';
import { blameOf, commitId, makeDetails, makeFile, textDiff } from './fixtures';
import { LruCache } from './lruCache';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function fakeGateway() {
  return {
    commitDetails: vi.fn(async (_path: string, id: string) => makeDetails(id)),
    fileDiff: vi.fn(async (_path: string, _id: string, entry: FileEntry, _full: boolean) =>
      textDiff(entry.path),
    ),
    fileBlame: vi.fn(async (_path: string, _id: string | null, file: string) => blameOf(file)),
  };
}

describe('LruCache', () => {
  it('answers a present key without a call and drops the least recently used', async () => {
    const cache = new LruCache<string>(2);
    const load = vi.fn(async () => 'x');
    await cache.lookup('a', load);
    await cache.lookup('b', load);
    await cache.lookup('a', load); // a is now the newest
    await cache.lookup('c', load); // so b goes
    expect(load).toHaveBeenCalledTimes(3);
    expect([cache.has('a'), cache.has('b'), cache.has('c')]).toEqual([true, false, true]);
  });

  it('shares a pending answer, and forgets a failure only while it still holds it', async () => {
    const cache = new LruCache<string>(5);
    const first = deferred<string>();
    const load = vi.fn(() => first.promise);
    const one = cache.lookup('k', load);
    const two = cache.lookup('k', load);
    expect(one).toBe(two);
    expect(load).toHaveBeenCalledTimes(1);
    first.reject(new Error('non'));
    await expect(one).rejects.toThrow('non');
    expect(cache.has('k')).toBe(false);
    await expect(cache.lookup('k', async () => 'oui')).resolves.toBe('oui');

    // A failure that settles after its key was evicted and asked anew leaves the new entry.
    const small = new LruCache<string>(1);
    const late = deferred<string>();
    const lost = small.lookup('k', () => late.promise);
    small.lookup('other', async () => 'o');
    const fresh = small.lookup('k', async () => 'neuf');
    late.reject(new Error('tard'));
    await expect(lost).rejects.toThrow('tard');
    expect(small.lookup('k', async () => 'autre')).toBe(fresh);
  });

  it('treats a loader that throws at once as a failed answer', async () => {
    const cache = new LruCache<string>(2);
    await expect(
      cache.lookup('k', () => {
        throw new Error('tout de suite');
      }),
    ).rejects.toThrow('tout de suite');
    expect(cache.has('k')).toBe(false);
  });
});

describe('CommitInspector', () => {
  it('keys diffs by file and full flag, and never keeps a working-tree blame', async () => {
    const gateway = fakeGateway();
    const inspector = new CommitInspector(gateway, '/depot');
    const entry = makeFile('a.txt', { oldPath: 'old.txt', status: 'renamed' });
    await inspector.fileDiff('c1', entry);
    await inspector.fileDiff('c1', entry);
    await inspector.fileDiff('c1', entry, true);
    expect(gateway.fileDiff.mock.calls).toEqual([
      ['/depot', 'c1', { path: 'a.txt', oldPath: 'old.txt' }, false],
      ['/depot', 'c1', { path: 'a.txt', oldPath: 'old.txt' }, true],
    ]);
    await inspector.fileBlame(null, 'a.txt');
    await inspector.fileBlame(null, 'a.txt');
    expect(gateway.fileBlame).toHaveBeenCalledTimes(2);
  });
});

describe('CommitSelection', () => {
  it('loads only the row the selection rests on, then its first file', async () => {
    const gateway = fakeGateway();
    const selection = new CommitSelection(gateway, '/depot');
    for (let n = 1; n <= 5; n++) {
      selection.select(makeRow(n));
      await vi.advanceTimersByTimeAsync(10);
    }
    expect(selection.detailsLoading).toBe(true);
    await vi.advanceTimersByTimeAsync(SELECTION_REST_MS);
    expect(gateway.commitDetails.mock.calls).toEqual([['/depot', makeRow(5).id]]);
    expect(selection.details?.id).toBe(makeRow(5).id);
    expect(selection.file?.path).toBe('src/a.ts');
    expect(selection.diff).toEqual(textDiff('src/a.ts'));
    expect(selection.diffLoading).toBe(false);

    // The same commit again only replaces the row object.
    const again = makeRow(5, { references: [{ name: 'v1', kind: 'tag' }] });
    selection.select(again);
    await vi.advanceTimersByTimeAsync(SELECTION_REST_MS * 2);
    expect(gateway.commitDetails).toHaveBeenCalledTimes(1);
    expect(selection.row).toBe(again);
    expect(selection.detailsLoading).toBe(false);
  });

  it('clears the bottom panel for a commit without files', async () => {
    const gateway = fakeGateway();
    gateway.commitDetails.mockImplementation(async (_p, id) => makeDetails(id, { files: [] }));
    const selection = new CommitSelection(gateway, '/depot');
    selection.selectCommit(commitId(9));
    await vi.advanceTimersByTimeAsync(0);
    expect(selection.details?.files).toEqual([]);
    expect([selection.file, selection.diff, selection.diffLoading]).toEqual([null, null, false]);
  });

  it('drops a details answer overtaken by a newer selection', async () => {
    const gateway = fakeGateway();
    const slow = deferred<ReturnType<typeof makeDetails>>();
    gateway.commitDetails.mockImplementationOnce(() => slow.promise);
    const selection = new CommitSelection(gateway, '/depot');
    selection.select(makeRow(1));
    await vi.advanceTimersByTimeAsync(SELECTION_REST_MS);
    selection.select(makeRow(2));
    await vi.advanceTimersByTimeAsync(SELECTION_REST_MS);
    slow.resolve(makeDetails(makeRow(1).id));
    await vi.advanceTimersByTimeAsync(0);
    expect(selection.details?.id).toBe(makeRow(2).id);
  });

  it('shows a failure, keeps nothing of it, and asks again on retry', async () => {
    const gateway = fakeGateway();
    gateway.commitDetails.mockRejectedValueOnce({ code: 'invalidCommit', message: 'x' });
    const selection = new CommitSelection(gateway, '/depot');
    selection.select(makeRow(1));
    await vi.advanceTimersByTimeAsync(SELECTION_REST_MS);
    expect(selection.detailsFailure).toBe('Cet identifiant de commit n’est pas valide.');
    expect([selection.details, selection.file, selection.diff]).toEqual([null, null, null]);
    selection.retry();
    await vi.advanceTimersByTimeAsync(0);
    expect(gateway.commitDetails).toHaveBeenCalledTimes(2);
    expect(selection.detailsFailure).toBeNull();
    expect(selection.details?.id).toBe(makeRow(1).id);
  });

  it('retries a commit chosen by id as well', async () => {
    const gateway = fakeGateway();
    gateway.commitDetails.mockRejectedValueOnce(new Error('hors ligne'));
    const selection = new CommitSelection(gateway, '/depot');
    selection.selectCommit(commitId(7));
    await vi.advanceTimersByTimeAsync(0);
    expect(selection.detailsFailure).toBe('Une erreur inattendue est survenue.');
    selection.retry();
    await vi.advanceTimersByTimeAsync(0);
    expect(selection.details?.id).toBe(commitId(7));
  });

  it('drops a diff answer overtaken by another file, and shows a diff failure', async () => {
    const gateway = fakeGateway();
    const selection = new CommitSelection(gateway, '/depot');
    selection.selectCommit(commitId(3));
    await vi.advanceTimersByTimeAsync(0);
    const slow = deferred<ReturnType<typeof textDiff>>();
    gateway.fileDiff.mockImplementationOnce(() => slow.promise);
    const [a, b] = selection.details!.files as CommitFileDto[];
    void selection.selectFile(makeFile('lent.txt'));
    void selection.selectFile(b);
    await vi.advanceTimersByTimeAsync(0);
    slow.resolve(textDiff('lent'));
    await vi.advanceTimersByTimeAsync(0);
    expect(selection.file).toBe(b);
    expect(selection.diff).toEqual(textDiff('README.md'));

    gateway.fileDiff.mockRejectedValueOnce({ code: 'git', message: 'fatal: bad object' });
    await selection.selectFile(a, true);
    expect(selection.diff).toBeNull();
    expect(selection.diffFailure).toBe('Git a signalé une erreur : fatal: bad object');
    expect(selection.diffLoading).toBe(false);
  });

  it('lands nothing after dispose', async () => {
    const gateway = fakeGateway();
    const selection = new CommitSelection(gateway, '/depot');
    selection.select(makeRow(1));
    selection.dispose();
    await vi.advanceTimersByTimeAsync(SELECTION_REST_MS * 2);
    expect(gateway.commitDetails).not.toHaveBeenCalled();

    const slow = deferred<ReturnType<typeof makeDetails>>();
    gateway.commitDetails.mockImplementationOnce(() => slow.promise);
    const other = new CommitSelection(gateway, '/depot');
    other.selectCommit(commitId(2));
    other.dispose();
    slow.resolve(makeDetails(commitId(2)));
    await vi.advanceTimersByTimeAsync(0);
    expect(other.details).toBeNull();
  });
});

describe('BlameState', () => {
  it('answers a blame asked again from the cache, and drops a stale answer', async () => {
    const gateway = fakeGateway();
    const blame = new BlameState(gateway, '/depot');
    await blame.show('c1', 'a.txt');
    await blame.show('c1', 'b.txt');
    expect(blame.blame).toEqual(blameOf('b.txt'));
    await blame.show('c1', 'a.txt');
    expect(gateway.fileBlame).toHaveBeenCalledTimes(2);
    expect(blame.blame).toEqual(blameOf('a.txt'));

    const slow = deferred<ReturnType<typeof blameOf>>();
    gateway.fileBlame.mockImplementationOnce(() => slow.promise);
    const first = blame.show('c2', 'lent.txt');
    await blame.show('c2', 'vite.txt');
    slow.resolve(blameOf('lent'));
    await first;
    expect(blame.blame).toEqual(blameOf('vite.txt'));

    gateway.fileBlame.mockRejectedValueOnce({ code: 'notRepository', message: '' });
    await blame.show(null, 'a.txt');
    expect([blame.blame, blame.failure, blame.loading]).toEqual([
      null,
      'Ce dossier n’est pas un dépôt Git.',
      false,
    ]);
  });
});
