import { afterEach, describe, expect, it, vi } from 'vitest';
import { isMenuKey, openFocusedMenu } from './menuKey';

afterEach(() => document.body.replaceChildren());

const key = (init: KeyboardEventInit) => new KeyboardEvent('keydown', { cancelable: true, ...init });
const textField = (target: EventTarget | null) => target instanceof HTMLInputElement;

describe('the keyboard menu', () => {
  it.each([
    [{ key: 'ContextMenu' }, true],
    [{ key: 'F10', shiftKey: true }, true],
    [{ key: 'F10' }, false],
    [{ key: 'F10', shiftKey: true, ctrlKey: true }, false],
    [{ key: 'm' }, false],
  ])('%o is the menu key: %s', (init, expected) => {
    expect(isMenuKey(key(init))).toBe(expected);
  });

  it('hands the focused element a right-click at its lower left, except a text field or a key already taken', () => {
    const row = document.createElement('button');
    const field = document.createElement('input');
    document.body.append(row, field);
    vi.spyOn(row, 'getBoundingClientRect').mockReturnValue(new DOMRect(100, 40, 200, 28));
    const menus: MouseEvent[] = [];
    document.body.addEventListener('contextmenu', (event) => menus.push(event));

    row.focus();
    const pressed = key({ key: 'F10', shiftKey: true });
    openFocusedMenu(pressed, textField);
    expect(pressed.defaultPrevented).toBe(true);
    expect(menus.map((event) => [event.target, event.clientX, event.clientY])).toEqual([[row, 124, 68]]);

    const taken = key({ key: 'ContextMenu' });
    taken.preventDefault();
    openFocusedMenu(taken, textField);
    field.focus();
    openFocusedMenu(key({ key: 'ContextMenu' }), textField);
    expect(menus).toHaveLength(1);
  });
});
