import { describe, expect, it, vi } from 'vitest';
import type { GraphRowDto } from '../gateways/types';
import { drawGraph, paintGraph, readLanePalette, type DrawParams } from './draw';
import { makeRow } from './fixtures';
import { FrameScheduler } from './frame';

const LANES = ['l1', 'l2', 'l3', 'l4', 'l5', 'l6', 'l7', 'l8'];
const palette = { lanes: LANES, outline: 'card' };

interface Stroke {
  color: string;
  points: number[][];
  dashed: boolean;
}

// Records each path as its points (move, line and curve ends) and how it was painted.
function recorder() {
  const strokes: Stroke[] = [];
  const dots: { x: number; y: number; fill: string; outline: string }[] = [];
  let points: number[][] = [];
  let dash: number[] = [];
  let pendingDot: { x: number; y: number } | null = null;
  let fill = '';
  // The sideways translation in force, and the ones saved before it.
  let tx = 0;
  const saved: number[] = [];
  const clips: number[][] = [];
  let rect: number[] = [];
  const ctx = {
    lineWidth: 0,
    lineCap: '',
    strokeStyle: '',
    fillStyle: '',
    clearRect: vi.fn(),
    setTransform: vi.fn(),
    beginPath: () => {
      points = [];
      pendingDot = null;
    },
    save: () => saved.push(tx),
    restore: () => (tx = saved.pop() ?? 0),
    translate: (x: number) => (tx += x),
    rect: (...r: number[]) => (rect = r),
    clip: () => clips.push(rect),
    moveTo: (x: number, y: number) => points.push([x + tx, y]),
    lineTo: (x: number, y: number) => points.push([x + tx, y]),
    bezierCurveTo: (...a: number[]) => points.push([a[4] + tx, a[5]]),
    arc: (x: number, y: number) => (pendingDot = { x: x + tx, y }),
    setLineDash: (d: number[]) => (dash = d),
    fill: () => (fill = ctx.fillStyle),
    stroke: () => {
      if (pendingDot) dots.push({ ...pendingDot, fill, outline: ctx.strokeStyle });
      else strokes.push({ color: ctx.strokeStyle, points, dashed: dash.length > 0 });
    },
  };
  return { ctx: ctx as unknown as CanvasRenderingContext2D, strokes, dots, clips };
}

function draw(rows: (GraphRowDto | undefined)[], extra: Partial<DrawParams> = {}) {
  const rec = recorder();
  drawGraph(rec.ctx, {
    first: 0,
    end: rows.length,
    top: 0,
    width: 360,
    height: 720,
    row: (i) => rows[i],
    singleColor: null,
    palette,
    ...extra,
  });
  return rec;
}

describe('drawGraph', () => {
  it('draws a merge row: through lines, curves into and out of the dot, then the dot', () => {
    const row = makeRow(1, {
      lane: 1,
      color: 1,
      through: [{ lane: 0, color: 0 }],
      into: [{ lane: 1, color: 1 }],
      out: [
        { lane: 1, color: 1 },
        { lane: 2, color: 2 },
      ],
    });
    const { strokes, dots } = draw([undefined, row], { top: 10 });
    // Row 1 spans y 26 to 62 once scrolled by 10; its dot sits at x 30.
    expect(strokes).toEqual([
      { color: 'l1', points: [[14, 26], [14, 62]], dashed: false },
      { color: 'l2', points: [[30, 26], [30, 44]], dashed: false },
      { color: 'l2', points: [[30, 44], [30, 62]], dashed: false },
      { color: 'l3', points: [[30, 44], [46, 62]], dashed: false },
    ]);
    expect(dots).toEqual([{ x: 30, y: 44, fill: 'l2', outline: 'card' }]);
  });

  it('skips straight lines beyond the column but still draws curves reaching into it', () => {
    const row = makeRow(0, {
      lane: 0,
      through: [{ lane: 22, color: 3 }],
      out: [{ lane: 22, color: 3 }],
      into: [],
    });
    const { strokes } = draw([row]);
    expect(strokes).toEqual([{ color: 'l4', points: [[14, 18], [366, 36]], dashed: false }]);
  });

  it('scrolls the lanes sideways inside the column, clipped short of its edge', () => {
    const rows = [
      makeRow(0, { lane: 25, through: [{ lane: 2, color: 2 }, { lane: 30, color: 3 }], into: [], out: [] }),
      makeRow(1, { lane: 1, into: [], out: [] }),
      makeRow(2, { lane: 60, into: [], out: [] }),
    ];
    // Lane 25 lies at 414: scrolled by 200 it is drawn at 214.
    const { strokes, dots, clips } = draw(rows, { left: 200 });
    expect(strokes).toEqual([{ color: 'l4', points: [[294, 0], [294, 36]], dashed: false }]);
    // Rows whose lane is out of sight keep a dot, half shown on the edge they lie beyond.
    expect(dots.map((d) => d.x)).toEqual([214, 0, 356]);
    expect(clips.every((c) => c[2] === 356)).toBe(true);
  });

  it('draws at most three link stubs, merges downwards and forks upwards, in branch colours', () => {
    const row = makeRow(0, {
      into: [],
      out: [],
      links: [
        { merged: true, branch: 'main' },
        { merged: false, branch: null },
        { merged: true, branch: 'feature' },
        { merged: true, branch: 'x' },
        { merged: true, branch: 'y' },
      ],
    });
    const { strokes } = draw([row]);
    expect(strokes.map((s) => [s.points.at(-1), s.dashed])).toEqual([
      [[44, 38], false],
      [[44, 50], true],
      [[58, -2], false],
      [[58, -14], true],
      [[72, 38], false],
      [[72, 50], true],
    ]);
    const feature = (() => {
      let h = 0;
      for (const c of 'feature') h = (h * 31 + c.codePointAt(0)!) % 2 ** 32;
      return LANES[(h % 7) + 1];
    })();
    expect(strokes.map((s) => s.color)).toEqual(['l1', 'l1', 'l8', 'l8', feature, feature]);
  });

  it('paints every line and dot in the single-branch colour, links keeping their own', () => {
    const row = makeRow(1, { color: 4, into: [{ lane: 0, color: 4 }], out: [{ lane: 0, color: 6 }], links: [{ merged: true, branch: null }] });
    const { strokes, dots } = draw([undefined, row], { singleColor: 10 });
    expect(strokes.map((s) => s.color)).toEqual(['l3', 'l3', 'l8', 'l8']);
    expect(dots[0].fill).toBe('l3');
  });

  it('draws nothing for rows that are not loaded, and only the rows of the range', () => {
    const rows = [makeRow(0), undefined, makeRow(2), makeRow(3)];
    const { strokes, dots } = draw(rows, { first: 1, end: 3 });
    expect(dots.map((d) => d.y)).toEqual([2 * 36 + 18]);
    expect(strokes.every((s) => s.points[0][1] >= 72 && s.points.at(-1)![1] <= 108)).toBe(true);
  });
});

describe('paintGraph', () => {
  it('sizes the canvas in device pixels and scales the drawing to match', () => {
    const canvas = document.createElement('canvas');
    canvas.style.setProperty('--color-lane-1', '  #a36b00 ');
    canvas.style.setProperty('--color-card', '#fff');
    document.body.append(canvas);
    const rec = recorder();
    vi.spyOn(canvas, 'getContext').mockReturnValue(rec.ctx as never);
    const widthSet = vi.spyOn(canvas, 'width', 'set');
    const params = { first: 0, end: 1, top: 0, width: 172, height: 600, row: () => makeRow(0), singleColor: null };
    paintGraph(canvas, params, 2);
    expect([canvas.width, canvas.height]).toEqual([344, 1200]);
    expect(rec.ctx.setTransform).toHaveBeenCalledWith(2, 0, 0, 2, 0, 0);
    expect(rec.dots).toEqual([{ x: 14, y: 18, fill: '#a36b00', outline: '#fff' }]);
    // An unchanged size is not assigned again: that would clear the canvas for nothing.
    widthSet.mockClear();
    paintGraph(canvas, params, 2);
    expect(widthSet).not.toHaveBeenCalled();
    expect(readLanePalette(canvas).lanes[0]).toBe('#a36b00');
    canvas.remove();
  });
});

describe('FrameScheduler', () => {
  it('runs once per frame however often it is asked, and not after disposal', () => {
    const frames: FrameRequestCallback[] = [];
    const runFrame = () => frames.splice(0).forEach((cb) => cb(0));
    const run = vi.fn();
    const scheduler = new FrameScheduler(
      run,
      (cb) => frames.push(cb),
      (handle) => (frames[handle - 1] = () => {}),
    );
    scheduler.request();
    scheduler.request();
    scheduler.request();
    runFrame();
    expect(run).toHaveBeenCalledTimes(1);
    scheduler.request();
    scheduler.dispose();
    runFrame();
    expect(run).toHaveBeenCalledTimes(1);
  });
});
