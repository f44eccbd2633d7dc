import { describe, expect, it } from 'vitest';
import type { DiffHunkDto, DiffLineDto } from '../gateways/types';
import { diffDocument } from './diffLines';
import { PickGesture } from './pickGesture';

const line = (kind: DiffLineDto['kind'], content: string, oldLine: number | null, newLine: number | null): DiffLineDto => ({
  kind,
  oldLine,
  newLine,
  content,
});

// Two hunks: 0 header, 1 context, 2 removed, 3 added, 4 added, 5 note | 6 header, 7 removed, 8 context.
const HUNKS: DiffHunkDto[] = [
  {
    header: '@@ -1,2 +1,3 @@',
    lines: [
      line('context', 'un', 1, 1),
      line('removed', 'deux', 2, null),
      line('added', 'Deux', null, 2),
      line('added', 'trois', null, 3),
      line('note', '\\ No newline at end of file', null, null),
    ],
  },
  { header: '@@ -9,2 +10,1 @@', lines: [line('removed', 'neuf', 9, null), line('context', 'dix', 10, 10)] },
];

const sorted = (set: Set<number> | null) => (set === null ? null : [...set].sort((a, b) => a - b));

describe('diff document', () => {
  it('gives one header row per hunk, then one row per line, numbered as line staging names them', () => {
    const { text, lines } = diffDocument(HUNKS);
    expect(text.split('\n')).toEqual([
      '@@ -1,2 +1,3 @@',
      'un',
      'deux',
      'Deux',
      'trois',
      '\\ No newline at end of file',
      '@@ -9,2 +10,1 @@',
      'neuf',
      'dix',
    ]);
    expect(lines.map((l) => [l.kind, l.position && `${l.position.hunk}.${l.position.line}`])).toEqual([
      ['hunk', null],
      ['context', '0.0'],
      ['removed', '0.1'],
      ['added', '0.2'],
      ['added', '0.3'],
      ['note', '0.4'],
      ['hunk', null],
      ['removed', '1.0'],
      ['context', '1.1'],
    ]);
  });
});

describe('pick gesture', () => {
  const { lines } = diffDocument(HUNKS);

  it('toggles a hunk: all picked are unpicked, otherwise all are picked, and the anchor goes', () => {
    const gesture = new PickGesture(lines);
    expect(sorted(gesture.press(0, false, new Set([3, 7])))).toEqual([2, 3, 4, 7]);
    expect(sorted(gesture.press(0, false, new Set([2, 3, 4, 7])))).toEqual([7]);
    gesture.press(2, false, new Set());
    gesture.release();
    gesture.press(6, false, new Set([2]));
    // Without an anchor, Shift starts a drag from the pressed line.
    expect(sorted(gesture.press(4, true, new Set([2])))).toEqual([2, 4]);
    expect(gesture.dragging).toBe(true);
  });

  it('picks every changed line between the anchor and a Shift-pressed line', () => {
    const gesture = new PickGesture(lines);
    expect(sorted(gesture.press(3, false, new Set()))).toEqual([3]);
    gesture.release();
    expect(sorted(gesture.press(7, true, new Set([3])))).toEqual([3, 4, 7]);
    expect(sorted(gesture.press(2, true, new Set([3])))).toEqual([2, 3]);
  });

  it('drags in the mode of the pressed line over the selection it started from', () => {
    const gesture = new PickGesture(lines);
    // Pressing a picked line unpicks as it goes.
    expect(sorted(gesture.press(4, false, new Set([2, 3, 4, 7])))).toEqual([2, 3, 7]);
    expect(sorted(gesture.move(7))).toEqual([2, 3]);
    // Coming back restores what the drag had not reached.
    expect(sorted(gesture.move(5))).toEqual([2, 3, 7]);
    expect(gesture.move(5)).toBeNull();
    expect(sorted(gesture.move(2))).toEqual([7]);
    gesture.release();
    expect(gesture.move(8)).toBeNull();
    // Context and note lines do nothing.
    expect(gesture.press(1, false, new Set())).toBeNull();
    expect(gesture.press(5, false, new Set())).toBeNull();
  });
});
