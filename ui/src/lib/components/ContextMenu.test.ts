import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import ContextMenu, { type MenuItem } from './ContextMenu.svelte';

// jsdom lays nothing out: give the menu a size and the window a viewport.
beforeEach(() => {
  vi.spyOn(HTMLElement.prototype, 'offsetWidth', 'get').mockReturnValue(240);
  vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockReturnValue(120);
  Object.assign(window, { innerWidth: 1000, innerHeight: 700 });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  document.body.replaceChildren();
});

const item = (label: string, extra: Partial<MenuItem> = {}): MenuItem => ({
  label,
  run: vi.fn(),
  ...extra,
});

function open(items: MenuItem[], x = 100, y = 100) {
  const onclose = vi.fn();
  const result = render(ContextMenu, { x, y, label: 'Actions pour site', items, onclose });
  return { ...result, onclose, menu: screen.getByRole('menu', { name: 'Actions pour site' }) };
}

describe('ContextMenu', () => {
  it.each([
    ['opened 10 px from the right edge', 990, 100, 752, 100],
    ['opened near the bottom edge', 100, 650, 100, 572],
    ['opened beyond the top left', -20, -5, 8, 8],
  ])('stays 8 px inside the window when %s', (_, x, y, left, top) => {
    const { menu } = open([item('Personnaliser…')], x, y);
    expect(menu.style.left).toBe(`${left}px`);
    expect(menu.style.top).toBe(`${top}px`);
  });

  it('focuses the first enabled item and moves between enabled items, wrapping', async () => {
    const items = [item('A', { disabled: true }), item('B'), item('C', { disabled: true }), item('D')];
    const { menu } = open(items);
    const [, b, , d] = screen.getAllByRole('menuitem');
    expect(document.activeElement).toBe(b);
    await fireEvent.keyDown(menu, { key: 'ArrowDown' });
    expect(document.activeElement).toBe(d);
    await fireEvent.keyDown(menu, { key: 'ArrowDown' });
    expect(document.activeElement).toBe(b);
    await fireEvent.keyDown(menu, { key: 'ArrowUp' });
    expect(document.activeElement).toBe(d);
  });

  it('focuses itself when every item is disabled, and closes on Escape without passing it on', async () => {
    const { menu, onclose } = open([item('A', { disabled: true }), item('B', { disabled: true })]);
    expect(document.activeElement).toBe(menu);
    const outer = vi.fn();
    window.addEventListener('keydown', outer);
    await fireEvent.keyDown(menu, { key: 'Escape' });
    window.removeEventListener('keydown', outer);
    expect(onclose).toHaveBeenCalledTimes(1);
    expect(outer).not.toHaveBeenCalled();
  });

  it('closes on Tab, on a press outside, on losing the window focus and on a resize', async () => {
    const { menu, onclose } = open([item('A')]);
    await fireEvent.keyDown(menu, { key: 'Tab' });
    await fireEvent.pointerDown(menu.querySelector('button')!);
    expect(onclose).toHaveBeenCalledTimes(1);
    await fireEvent.pointerDown(document.body);
    await fireEvent.blur(window);
    await fireEvent(window, new Event('resize'));
    expect(onclose).toHaveBeenCalledTimes(4);
  });

  it('closes before running the chosen item; disabled items cannot be chosen', async () => {
    const order: string[] = [];
    const items = [
      item('Retirer', { danger: true, run: () => order.push('run') }),
      item('Non', { disabled: true, run: () => order.push('disabled') }),
    ];
    const onclose = vi.fn(() => order.push('close'));
    render(ContextMenu, { x: 0, y: 0, label: 'm', items, onclose });
    const [remove, no] = screen.getAllByRole('menuitem');
    await fireEvent.click(no);
    await fireEvent.click(remove);
    expect(order).toEqual(['close', 'run']);
  });

  it('adds a check column only when some item is checkable', () => {
    open([item('Liste', { checked: true }), item('Dossiers', { checked: false }), item('État')]);
    const rows = screen.getAllByRole('menuitemcheckbox');
    expect(rows.map((row) => row.getAttribute('aria-checked'))).toEqual(['true', 'false', 'false']);
    expect(rows[0].querySelector('svg')).not.toBeNull();
    expect(rows[1].querySelector('svg')).toBeNull();
  });

  it('gives the focus back to where it was when it closes, and its tooltip with it', () => {
    const opener = document.createElement('button');
    opener.title = 'Changer de branche';
    document.body.appendChild(opener);
    opener.focus();
    const { unmount } = open([item('A')]);
    expect(document.activeElement).not.toBe(opener);
    // Marked as the menu's own, without a tooltip that would hide the items.
    expect([opener.hasAttribute('title'), opener.dataset.menuOpen]).toEqual([false, '']);
    unmount();
    expect(document.activeElement).toBe(opener);
    expect([opener.title, opener.dataset.menuOpen]).toEqual(['Changer de branche', undefined]);
  });

  it('leaves the focus where the chosen action put it', async () => {
    const opener = document.createElement('button');
    const field = document.createElement('input');
    document.body.append(opener, field);
    opener.focus();
    const { unmount } = open([item('Renommer', { run: () => field.focus() })]);
    await fireEvent.click(screen.getByRole('menuitem'));
    unmount();
    expect(document.activeElement).toBe(field);
  });
});
