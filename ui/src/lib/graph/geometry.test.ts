import { describe, expect, it } from 'vitest';
import {
  branchColorIndex,
  graphColumnWidth,
  physicalScrollTop,
  scrollHeight,
  tableColumns,
  virtualWindow,
} from './geometry';

describe('virtualWindow and physicalScrollTop', () => {
  it('builds the visible rows and four more on each side below the cap', () => {
    expect(virtualWindow(0, 720, 1000)).toEqual({ top: 0, first: 0, end: 24 });
    expect(virtualWindow(3600, 720, 1000)).toEqual({ top: 3600, first: 96, end: 124 });
    // The last rows: the window stops at the row count.
    expect(virtualWindow(36000 - 720, 720, 1000)).toEqual({ top: 35280, first: 976, end: 1000 });
    expect(physicalScrollTop(3600, 720, 1000)).toBe(3600);
  });

  it('maps a capped scroll height proportionally onto the whole history', () => {
    expect(scrollHeight(500000)).toBe(15_000_000);
    const middle = 7_500_000 - 360;
    const { top, first, end } = virtualWindow(middle, 720, 500000);
    expect(top).toBeCloseTo((18_000_000 - 720) / 2, 6);
    expect(first).toBe(Math.floor(top / 36) - 4);
    expect(end).toBe(Math.ceil((top + 720) / 36) + 4);
    expect(physicalScrollTop(top, 720, 500000)).toBeCloseTo(middle, 6);
    // The end of the scroller is the end of the history.
    expect(virtualWindow(15_000_000 - 720, 720, 500000).end).toBe(500000);
  });

  it('clamps positions outside the scroller and histories shorter than the viewport', () => {
    expect(virtualWindow(-50, 720, 1000).top).toBe(0);
    expect(virtualWindow(1e9, 720, 1000).top).toBe(36000 - 720);
    expect(virtualWindow(100, 720, 10)).toEqual({ top: 0, first: 0, end: 10 });
    expect(virtualWindow(0, 720, 0)).toEqual({ top: 0, first: 0, end: 0 });
    expect(physicalScrollTop(500, 720, 10)).toBe(0);
    expect(physicalScrollTop(1e12, 720, 500000)).toBe(15_000_000 - 720);
  });
});

describe('graphColumnWidth', () => {
  it.each([
    [0, 84],
    [1, 84],
    [5, 92],
    [10, 172],
    [22, 360],
    [30, 360],
  ])('%i lanes give %i px', (lanes, width) => {
    expect(graphColumnWidth(lanes)).toBe(width);
  });
});

describe('branchColorIndex', () => {
  it('gives the trunk names the first colour and others a stable one among the rest', () => {
    expect(branchColorIndex('main')).toBe(1);
    expect(branchColorIndex('master')).toBe(1);
    // h("origin/main") over code points, modulo 2^32, then % 7 + 2.
    let h = 0;
    for (const c of 'origin/main') h = (h * 31 + c.codePointAt(0)!) % 2 ** 32;
    expect(branchColorIndex('origin/main')).toBe((h % 7) + 2);
    for (const name of ['Main', 'feature/é', '🌿', '']) {
      const index = branchColorIndex(name);
      expect(index).toBeGreaterThanOrEqual(2);
      expect(index).toBeLessThanOrEqual(8);
    }
  });
});

describe('tableColumns', () => {
  // The view's width and lane count; the graph column and which other columns show.
  it.each([
    // Unmeasured: every column, the graph at its natural width.
    [0, 30, 360, true, true],
    // The view beside the sidebar and the right card at 1280 px: the message keeps 320 px.
    [676, 30, 144, true, false],
    [676, 5, 92, true, false],
    // Wide enough for the commit column and the whole graph.
    [1200, 30, 360, true, true],
    [900, 30, 308, true, true],
    // The smallest window: no author column, the graph at its narrowest.
    [376, 30, 84, false, false],
  ])('%i px with %i lanes: graph %i px, author %s, commit %s', (width, lanes, graph, author, commit) => {
    const columns = tableColumns(width, lanes);
    expect([columns.graph, columns.author, columns.commit]).toEqual([graph, author, commit]);
    const fixed = 16 + 72 + (author ? 124 : 0) + (commit ? 60 : 0);
    if (width > 0 && graph > 84) expect(width - fixed - graph).toBeGreaterThanOrEqual(320);
  });

  it('writes the grid template of the shown columns', () => {
    expect(tableColumns(676, 30).template).toBe('144px minmax(0, 1fr) 124px 72px');
    expect(tableColumns(376, 1).template).toBe('84px minmax(0, 1fr) 72px');
  });
});
