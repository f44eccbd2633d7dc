import { describe, expect, it, vi } from 'vitest';
import type { GraphRowDto, GraphSummaryDto } from '../gateways/types';
import { deferred, flush, makeRow, makeSummary } from './fixtures';
import { GraphPager, MAX_PAGES, PAGE_SIZE, pagesAround } from './pager';

function rowsAt(offset: number, limit: number): GraphRowDto[] {
  return Array.from({ length: limit }, (_, k) => makeRow(offset + k));
}

function pagerWith(gateway: { openGraph: () => Promise<GraphSummaryDto>; graphRows: (...a: never[]) => Promise<GraphRowDto[]> }) {
  const events = { onChange: vi.fn(), onFailure: vi.fn() };
  const pager = new GraphPager(gateway as never, '/depot', { kind: 'all' }, events);
  return { pager, events };
}

describe('GraphPager', () => {
  it('fetches the pages a window needs once, and reads rows from them', async () => {
    const graphRows = vi.fn(async (_p: string, _m: unknown, offset: number, limit: number) => rowsAt(offset, limit));
    const { pager, events } = pagerWith({ openGraph: async () => makeSummary(), graphRows });
    await pager.open();
    pager.ensure(100, 140);
    pager.ensure(120, 130);
    expect(graphRows.mock.calls.map((c) => [c[2], c[3]])).toEqual([
      [0, 128],
      [128, 128],
    ]);
    expect(pager.row(130)).toBeUndefined();
    await flush();
    expect(pager.row(130)?.message).toBe('commit 130');
    expect(pager.row(256)).toBeUndefined();
    expect(events.onChange).toHaveBeenCalledTimes(3);
    pager.ensure(5, 5);
    expect(graphRows).toHaveBeenCalledTimes(2);
  });

  it('keeps at most 64 pages, dropping the least recently used, and fetches them again', async () => {
    const graphRows = vi.fn(async (_p: string, _m: unknown, offset: number, limit: number) => rowsAt(offset, limit));
    const { pager } = pagerWith({ openGraph: async () => makeSummary({ rowCount: 30000 }), graphRows });
    await pager.open();
    // Scroll from row 0 to row 20000, one screen at a time.
    for (let first = 0; first <= 20000; first += 96) {
      pager.ensure(first, first + 28);
      await flush();
      // Page 0 is touched now and then, so it stays among the recent ones.
      if (first % 2400 === 0) pager.ensure(0, 10);
    }
    expect(pager.heldPages.length).toBe(MAX_PAGES);
    expect(pager.heldPages).toContain(0);
    expect(pager.heldPages).not.toContain(1);
    expect(pager.row(128)).toBeUndefined();
    const before = graphRows.mock.calls.length;
    pager.ensure(128, 160);
    await flush();
    expect(graphRows.mock.calls.length).toBe(before + 1);
    expect(graphRows.mock.calls.at(-1)?.[2]).toBe(PAGE_SIZE);
    expect(pager.row(150)?.id).toBe(makeRow(150).id);
    expect(pager.heldPages.length).toBe(MAX_PAGES);
  });

  it('drops every page on a new version and ignores answers for the old one', async () => {
    let version = '1';
    const late = deferred<GraphRowDto[]>();
    const graphRows = vi
      .fn()
      .mockImplementationOnce(async (_p: string, _m: unknown, offset: number, limit: number) => rowsAt(offset, limit))
      .mockImplementationOnce(() => late.promise)
      .mockImplementation(async (_p: string, _m: unknown, offset: number, limit: number) =>
        rowsAt(offset, limit).map((row) => ({ ...row, message: `v${version}` })),
      );
    const { pager, events } = pagerWith({ openGraph: async () => makeSummary({ version }), graphRows });
    await pager.open();
    pager.ensure(0, 10);
    await flush();
    pager.ensure(130, 140);
    // The same version keeps the pages.
    await pager.open();
    expect(pager.row(3)).toBeDefined();

    version = '2';
    await pager.open();
    expect(pager.row(3)).toBeUndefined();
    expect(pager.generation).toBe(2);
    late.resolve(rowsAt(128, 128));
    await flush();
    expect(pager.row(130)).toBeUndefined();
    // The page that was under way is no longer counted as loading.
    events.onChange.mockClear();
    pager.ensure(130, 140);
    await flush();
    expect(pager.row(130)?.message).toBe('v2');
    expect(events.onChange).toHaveBeenCalledTimes(1);
  });

  it('reports a failed page and fetches it again when next needed; stale failures stay silent', async () => {
    let version = '1';
    const stale = deferred<GraphRowDto[]>();
    const graphRows = vi
      .fn()
      .mockRejectedValueOnce({ code: 'git', message: 'objet illisible' })
      .mockImplementationOnce(() => stale.promise)
      .mockImplementation(async (_p: string, _m: unknown, offset: number, limit: number) => rowsAt(offset, limit));
    const { pager, events } = pagerWith({ openGraph: async () => makeSummary({ version }), graphRows });
    await pager.open();
    pager.ensure(0, 10);
    await flush();
    expect(events.onFailure).toHaveBeenCalledWith({ code: 'git', message: 'objet illisible' });
    pager.ensure(0, 10);
    version = '2';
    await pager.open();
    stale.reject(new Error('trop tard'));
    await flush();
    expect(events.onFailure).toHaveBeenCalledTimes(1);
    pager.ensure(0, 10);
    await flush();
    expect(pager.row(0)).toBeDefined();
  });

  it('hands an opening failure to the caller and keeps the summary it had', async () => {
    const openGraph = vi.fn().mockResolvedValueOnce(makeSummary()).mockRejectedValueOnce({ code: 'notRepository' });
    const { pager } = pagerWith({ openGraph, graphRows: vi.fn() });
    await pager.open();
    await expect(pager.open()).rejects.toEqual({ code: 'notRepository' });
    expect(pager.summary?.version).toBe('1');
  });
});

describe('pagesAround', () => {
  it('reaches further ahead the faster the window moves, one or two pages behind', () => {
    // 10000 rows: pages 0 to 78. A window of rows 1300 to 1327 lies on page 10.
    const cases: [step: number, pages: number[]][] = [
      [0, [11, 9]],
      [4, [11, 12, 9]],
      [-4, [9, 8, 11]],
      [20, [11, 12, 13, 9]],
      [100, [11, 12, 13, 14, 15, 16, 17, 18, 9, 8]],
      [-5000, [9, 8, 7, 6, 5, 4, 3, 2, 11, 12]],
    ];
    for (const [step, pages] of cases) expect(pagesAround(1300, 1328, 10_000, step), `step ${step}`).toEqual(pages);
    // Never beyond the history's ends, nor for an empty window.
    expect(pagesAround(0, 20, 200, 100)).toEqual([1]);
    expect(pagesAround(0, 20, 200, -100)).toEqual([1]);
    expect(pagesAround(5, 5, 200, 1)).toEqual([]);
  });

  it('prefetches each missing page once, and a fast scroll keeps the rows on screen', async () => {
    const graphRows = vi.fn(async (_p: string, _m: unknown, offset: number, limit: number) => rowsAt(offset, limit));
    const { pager } = pagerWith({ openGraph: async () => makeSummary({ rowCount: 100_000 }), graphRows });
    await pager.open();
    pager.ensure(0, 28);
    pager.prefetch([0, 1, 2]);
    pager.prefetch([1, 2, 3]);
    expect(graphRows.mock.calls.map((call) => call[2] / PAGE_SIZE)).toEqual([0, 1, 2, 3]);
    await flush();
    // 100 rows a frame down to row 12000 (94 pages) and back up, each window fetched and looked
    // ahead of.
    let previous = 0;
    const visit = async (first: number) => {
      pager.ensure(first, first + 28);
      pager.prefetch(pagesAround(first, first + 28, 100_000, first - previous));
      previous = first;
      await flush();
      expect(pager.row(first), `row ${first}`).toBeDefined();
      expect(pager.heldPages.length).toBeLessThanOrEqual(MAX_PAGES);
    };
    for (let first = 0; first <= 12_000; first += 100) await visit(first);
    for (let first = 12_000; first >= 0; first -= 100) await visit(first);
  });
});
