import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Command } from '../../lib/commands.svelte';
import { SHORTCUTS } from '../../lib/shortcuts';
import CommandPalette from './CommandPalette.svelte';

afterEach(() => {
  cleanup();
  document.body.replaceChildren();
});

const command = (id: string, label: string, group: string, extra: Partial<Command> = {}): Command => ({
  id,
  label,
  group,
  run: vi.fn(),
  ...extra,
});

const COMMANDS = [
  command('onglet:/a', 'Aller à api', 'Onglets'),
  command('accueil', 'Aller à l’accueil', 'Application'),
  command('theme-sombre', 'Thème sombre', 'Application'),
  command('palette', 'Ouvrir la palette de commandes', 'Application', { shortcut: SHORTCUTS.palette }),
];

function open(commands = COMMANDS) {
  const opener = document.createElement('button');
  document.body.appendChild(opener);
  opener.focus();
  const onclose = vi.fn();
  const view = render(CommandPalette, { commands, onclose });
  const input = screen.getByRole('combobox', { name: 'Rechercher une commande' });
  const selected = () => screen.getByRole('option', { selected: true }).textContent;
  return { ...view, onclose, input, opener, selected };
}

describe('CommandPalette', () => {
  it('takes the focus, heads each group on a blank query and shows the group beside matches', async () => {
    const { input, container } = open();
    expect(document.activeElement).toBe(input);
    expect([...container.querySelectorAll('.heading')].map((h) => h.textContent)).toEqual([
      'Onglets',
      'Application',
    ]);
    await fireEvent.input(input, { target: { value: 'sombre' } });
    expect(container.querySelectorAll('.heading')).toHaveLength(0);
    expect(screen.getByRole('option').textContent).toContain('Application');
  });

  it('moves with the arrows, wrapping, and typing brings the first row back', async () => {
    const { input, selected } = open();
    await fireEvent.keyDown(input, { key: 'ArrowUp' });
    expect(selected()).toContain('Ouvrir la palette');
    await fireEvent.keyDown(input, { key: 'ArrowDown' });
    await fireEvent.keyDown(input, { key: 'ArrowDown' });
    expect(selected()).toContain('Aller à l’accueil');
    await fireEvent.input(input, { target: { value: 'aller' } });
    expect(selected()).toContain('Aller à api');
  });

  it('closes, then runs the active command on Enter', async () => {
    const { input, onclose } = open();
    await fireEvent.input(input, { target: { value: 'thsomb' } });
    await fireEvent.keyDown(input, { key: 'Enter' });
    expect(onclose).toHaveBeenCalledOnce();
    expect(COMMANDS[2].run).toHaveBeenCalledOnce();
  });

  it('says when nothing matches', async () => {
    const { input } = open();
    await fireEvent.input(input, { target: { value: 'zz' } });
    expect(screen.getByText('Aucune commande ne correspond.')).toBeTruthy();
    await fireEvent.keyDown(input, { key: 'Enter' });
  });

  it.each([
    ['Escape', { key: 'Escape' }],
    ['its own shortcut', { key: 'k', ctrlKey: true }],
    ['the second palette shortcut', { key: 'P', ctrlKey: true, shiftKey: true }],
  ])('closes on %s and keeps Tab inside', async (_, init) => {
    const { input, onclose } = open();
    const tab = new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true });
    input.dispatchEvent(tab);
    expect(tab.defaultPrevented).toBe(true);
    expect(onclose).not.toHaveBeenCalled();
    await fireEvent.keyDown(input, init);
    expect(onclose).toHaveBeenCalledOnce();
  });

  it('shows at most 50 rows and gives the focus back on closing', () => {
    const many = Array.from({ length: 60 }, (_, i) => command(`c${i}`, `Commande ${i}`, 'G'));
    const { unmount, opener } = open(many);
    expect(screen.getAllByRole('option')).toHaveLength(50);
    unmount();
    expect(document.activeElement).toBe(opener);
  });
});
