import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import ResizeHandle from './ResizeHandle.svelte';

afterEach(cleanup);

// jsdom has no pointer events; mouse events carry the coordinates and buttons we need.
if (!('PointerEvent' in window)) {
  class PointerEvent extends MouseEvent {
    pointerId: number;
    constructor(type: string, init: PointerEventInit = {}) {
      super(type, init);
      this.pointerId = init.pointerId ?? 0;
    }
  }
  Object.assign(window, { PointerEvent });
}

function handle(edge: 'left' | 'right' | 'top', size = 300, defaultSize = 232) {
  const onresize = vi.fn();
  const oncommit = vi.fn();
  render(ResizeHandle, {
    edge,
    label: 'Redimensionner',
    size,
    range: { min: 160, max: 480 },
    defaultSize,
    onresize,
    oncommit,
  });
  return { onresize, oncommit, element: screen.getByRole('separator', { name: 'Redimensionner' }) };
}

describe('ResizeHandle', () => {
  it('exposes its size, range and orientation', () => {
    const { element } = handle('top');
    expect(element.getAttribute('aria-orientation')).toBe('horizontal');
    expect(element.getAttribute('aria-valuenow')).toBe('300');
    expect(element.getAttribute('aria-valuemin')).toBe('160');
    expect(element.getAttribute('aria-valuemax')).toBe('480');
  });

  it('stops a drag at the maximum and commits once on release', async () => {
    const { element, onresize, oncommit } = handle('right');
    await fireEvent.pointerDown(element, { button: 0, clientX: 100, clientY: 0, pointerId: 1 });
    expect(document.documentElement.dataset.resizing).toBe('x');
    await fireEvent.pointerMove(element, { clientX: 150.4, clientY: 0 });
    await fireEvent.pointerMove(element, { clientX: 600, clientY: 0 });
    expect(onresize.mock.calls).toEqual([[350], [480]]);
    await fireEvent.pointerUp(element, { clientX: 600 });
    await fireEvent(element, new Event('lostpointercapture'));
    expect(oncommit).toHaveBeenCalledTimes(1);
    expect(document.documentElement.dataset.resizing).toBeUndefined();
    await fireEvent.pointerMove(element, { clientX: 700 });
    expect(onresize).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['left', { clientX: 80, clientY: 0 }, 320, 'x'],
    ['top', { clientX: 0, clientY: 40 }, 360, 'y'],
  ] as const)('grows a %s-edge panel when pulled away from it', async (edge, to, size, axis) => {
    const { element, onresize, oncommit } = handle(edge);
    await fireEvent.pointerDown(element, { button: 0, clientX: 100, clientY: 100, pointerId: 1 });
    expect(document.documentElement.dataset.resizing).toBe(axis);
    await fireEvent.pointerMove(element, to);
    await fireEvent.pointerCancel(element);
    expect(onresize).toHaveBeenCalledWith(size);
    expect(oncommit).toHaveBeenCalledTimes(1);
  });

  it('ignores other buttons than the primary one', async () => {
    const { element, onresize, oncommit } = handle('right');
    await fireEvent.pointerDown(element, { button: 2, clientX: 100 });
    await fireEvent.pointerMove(element, { clientX: 200 });
    await fireEvent.pointerUp(element);
    expect(onresize).not.toHaveBeenCalled();
    expect(oncommit).not.toHaveBeenCalled();
  });

  it.each([
    ['right', 'ArrowRight', 316],
    ['right', 'ArrowLeft', 284],
    ['left', 'ArrowLeft', 316],
    ['left', 'ArrowRight', 284],
    ['top', 'ArrowUp', 316],
    ['top', 'ArrowDown', 284],
    ['right', 'Home', 160],
    ['right', 'End', 480],
  ] as const)('on a %s edge, %s sets %i and commits', async (edge, key, size) => {
    const { element, onresize, oncommit } = handle(edge);
    await fireEvent.keyDown(element, { key });
    expect(onresize).toHaveBeenCalledWith(size);
    expect(oncommit).toHaveBeenCalledTimes(1);
  });

  it('clamps keyboard steps at the bounds and leaves other keys alone', async () => {
    const { element, onresize } = handle('right', 470);
    await fireEvent.keyDown(element, { key: 'ArrowRight' });
    await fireEvent.keyDown(element, { key: 'ArrowUp' });
    expect(onresize.mock.calls).toEqual([[480]]);
  });

  it.each([
    [100, 160],
    [900, 480],
    [232, 232],
  ])('a double click with default %i sets %i and commits', async (defaultSize, size) => {
    const { element, onresize, oncommit } = handle('right', 300, defaultSize);
    await fireEvent.dblClick(element);
    expect(onresize).toHaveBeenCalledWith(size);
    expect(oncommit).toHaveBeenCalledTimes(1);
  });
});
