import { describe, expect, it, vi } from 'vitest';
import { handleShortcutKey, type Command } from './commands.svelte';
import { matchesShortcut, SHORTCUTS, shortcutLabel, tabShortcut, type Shortcut } from './shortcuts';

const key = (init: KeyboardEventInit) => new KeyboardEvent('keydown', { cancelable: true, ...init });

describe('matchesShortcut', () => {
  // AZERTY: the digit row types "&", "é"... without Shift, and its letters sit elsewhere.
  it.each<[string, KeyboardEventInit, Shortcut, boolean]>([
    ['Ctrl+1 on AZERTY by its physical key', { key: '&', code: 'Digit1', ctrlKey: true }, tabShortcut(1), true],
    ['Ctrl+2 on AZERTY by its physical key', { key: 'é', code: 'Digit2', ctrlKey: true }, tabShortcut(2), true],
    ['a keypad digit is no tab key', { key: '1', code: 'Numpad1', ctrlKey: true }, tabShortcut(1), false],
    ['Ctrl+W on AZERTY by the letter typed', { key: 'w', code: 'KeyZ', ctrlKey: true }, SHORTCUTS.closeTab, true],
    ['the QWERTY W position on AZERTY types Z', { key: 'z', code: 'KeyW', ctrlKey: true }, SHORTCUTS.closeTab, false],
    ['Ctrl+, on AZERTY', { key: ',', code: 'KeyM', ctrlKey: true }, SHORTCUTS.settings, true],
    ['capitals with Shift', { key: 'P', code: 'KeyP', ctrlKey: true, shiftKey: true }, SHORTCUTS.paletteAlt, true],
    ['Shift must match', { key: 'P', code: 'KeyP', ctrlKey: true, shiftKey: true }, SHORTCUTS.quickOpen, false],
    ['Alt must match', { key: 'k', ctrlKey: true, altKey: true }, SHORTCUTS.palette, false],
    ['the meta key spoils it off a Mac', { key: 'k', ctrlKey: true, metaKey: true }, SHORTCUTS.palette, false],
    ['F5 alone', { key: 'F5', code: 'F5' }, SHORTCUTS.refresh, true],
  ])('%s', (_, init, shortcut, expected) => {
    expect(matchesShortcut(key(init), shortcut, false)).toBe(expected);
  });

  it('takes the command key for Ctrl on a Mac, and refuses the control key there', () => {
    expect(matchesShortcut(key({ key: 'k', metaKey: true }), SHORTCUTS.palette, true)).toBe(true);
    expect(matchesShortcut(key({ key: 'k', ctrlKey: true }), SHORTCUTS.palette, true)).toBe(false);
  });
});

describe('shortcutLabel', () => {
  it.each<[Shortcut, boolean, string]>([
    [SHORTCUTS.pull, false, 'Ctrl Maj L'],
    [SHORTCUTS.commit, false, 'Ctrl Entrée'],
    [{ key: 'Enter', shift: true }, false, 'Maj Entrée'],
    [SHORTCUTS.settings, false, 'Ctrl ,'],
    [SHORTCUTS.refresh, false, 'F5'],
    [{ key: 'x', ctrl: true, shift: true, alt: true }, false, 'Ctrl Alt Maj X'],
    [{ key: 'x', ctrl: true, shift: true, alt: true }, true, '⌥⇧⌘X'],
  ])('%o on a Mac: %s reads %s', (shortcut, mac, text) => {
    expect(shortcutLabel(shortcut, mac)).toBe(text);
  });
});

describe('handleShortcutKey', () => {
  const command = (id: string, shortcut: Shortcut, enabled = true) => ({
    id,
    label: id,
    group: 'g',
    shortcut,
    enabled: () => enabled,
    run: vi.fn<() => void>(),
  });
  const shell = () => ({ openPalette: vi.fn(), focusQuickOpen: vi.fn() });
  const press = (init: KeyboardEventInit, commands: Command[], keys = shell(), root: ParentNode = document) => {
    const event = key(init);
    handleShortcutKey(event, commands, keys, { mac: false, root });
    return { event, keys };
  };

  it('runs the first matching command, page commands before the shell’s', () => {
    const page = command('page', SHORTCUTS.palette);
    const app = command('app', SHORTCUTS.palette);
    const { event } = press({ key: 'k', ctrlKey: true }, [page, app]);
    expect(page.run).toHaveBeenCalledOnce();
    expect(app.run).not.toHaveBeenCalled();
    expect(event.defaultPrevented).toBe(true);
  });

  it('keeps a disabled match and any table key from the web view without running anything', () => {
    const closeTab = command('fermer-onglet', SHORTCUTS.closeTab, false);
    expect(press({ key: 'w', ctrlKey: true }, [closeTab]).event.defaultPrevented).toBe(true);
    expect(closeTab.run).not.toHaveBeenCalled();
    expect(press({ key: 'f', ctrlKey: true }, []).event.defaultPrevented).toBe(true);
    expect(press({ key: 'a', ctrlKey: true }, []).event.defaultPrevented).toBe(false);
  });

  it('opens the palette by the second shortcut even when the page took the first', () => {
    const page = command('page', SHORTCUTS.palette);
    const { keys } = press({ key: 'P', code: 'KeyP', ctrlKey: true, shiftKey: true }, [page]);
    expect(keys.openPalette).toHaveBeenCalledOnce();
    const quick = press({ key: 'p', code: 'KeyP', ctrlKey: true }, [page]);
    expect(quick.keys.focusQuickOpen).toHaveBeenCalledOnce();
  });

  it('does nothing while a modal dialog is open or once the event was handled', () => {
    const root = document.createElement('div');
    root.innerHTML = '<div role="dialog" aria-modal="true"></div>';
    const palette = command('palette', SHORTCUTS.palette);
    const { event, keys } = press({ key: 'P', ctrlKey: true, shiftKey: true }, [palette], shell(), root);
    expect(event.defaultPrevented).toBe(false);
    expect(keys.openPalette).not.toHaveBeenCalled();

    const handled = key({ key: 'k', ctrlKey: true });
    handled.preventDefault();
    handleShortcutKey(handled, [palette], shell(), { mac: false });
    expect(palette.run).not.toHaveBeenCalled();
  });
});
