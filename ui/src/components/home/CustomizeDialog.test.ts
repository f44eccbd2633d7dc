import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { RepositoryRecord } from '../../lib/gateways/types';
import CustomizeDialog from './CustomizeDialog.svelte';

// jsdom has no Web Animations; transitions only need an animation that finishes.
beforeAll(() => {
  Element.prototype.animate ??= function () {
    const animation = { onfinish: null as null | (() => void), cancel() {}, currentTime: 0 };
    setTimeout(() => animation.onfinish?.());
    return animation as unknown as Animation;
  };
});

afterEach(() => {
  cleanup();
  document.body.replaceChildren();
});

const RECORD = {
  path: '/home/ann/site',
  name: 'site',
  folderName: 'site',
  displayName: null,
  icon: null,
  state: { kind: 'missing' },
  forge: null,
} as RepositoryRecord;

type Import = () => Promise<{ file: string; src: string } | null>;

function open(record: RepositoryRecord = RECORD, onimport: Import = vi.fn(async () => null)) {
  const onsave = vi.fn(async () => {});
  const onclose = vi.fn();
  render(CustomizeDialog, { record, onimport, onsave, onclose });
  const field = screen.getByLabelText('Nom affiché') as HTMLInputElement;
  const submit = screen.getByRole('button', { name: 'Enregistrer' }) as HTMLButtonElement;
  return { field, submit, onsave, onclose, onimport };
}

const checked = () => screen.getAllByRole('radio').find((radio) => radio.getAttribute('aria-checked') === 'true');

describe('CustomizeDialog', () => {
  it('starts from a repository without customisation and saves only a real change', async () => {
    const { field, submit, onsave } = open();
    expect(field.value).toBe('');
    expect(field.placeholder).toBe('site');
    expect(document.activeElement).toBe(field);
    expect(screen.getByText('Nom du dossier : site')).toBeTruthy();
    expect(checked()?.getAttribute('aria-label')).toBe('Dépôt (par défaut)');
    expect(submit.disabled).toBe(true);

    await fireEvent.input(field, { target: { value: '   ' } });
    expect(submit.disabled).toBe(true);
    await fireEvent.input(field, { target: { value: 'a\tb' } });
    expect(screen.getByText('Le nom tient sur une seule ligne.')).toBeTruthy();
    expect(submit.disabled).toBe(true);
    await fireEvent.input(field, { target: { value: 'é'.repeat(81) } });
    expect(screen.getByText('80 caractères au plus.')).toBeTruthy();
    expect(submit.disabled).toBe(true);

    await fireEvent.input(field, { target: { value: ' Mon site ' } });
    expect(screen.getByText('Nom montré : Mon site')).toBeTruthy();
    await fireEvent.click(submit);
    expect(onsave).toHaveBeenCalledWith('/home/ann/site', ' Mon site ', { kind: 'default' });
  });

  it('moves the selection with the arrow keys, clamped', async () => {
    open();
    const group = screen.getByRole('radiogroup');
    const press = async (key: string) => {
      await fireEvent.keyDown(group, { key });
      await tick();
      return checked()?.getAttribute('aria-label');
    };
    expect(await press('ArrowRight')).toBe('Code');
    expect(document.activeElement).toBe(checked());
    expect(await press('End')).toBe('Sécurité');
    expect(await press('Home')).toBe('Dépôt (par défaut)');
    for (let i = 0; i < 6; i++) await press('ArrowRight');
    expect(checked()?.getAttribute('aria-label')).toBe('Nuage');
    expect(await press('ArrowDown')).toBe('Cœur');
    await press('Home');
    for (let i = 0; i < 12; i++) await press('ArrowRight');
    expect(checked()?.getAttribute('aria-label')).toBe('Expérience');
    expect(await press('ArrowDown')).toBe('Sécurité');
    expect(await press('ArrowUp')).toBe('Application mobile');
  }, 30_000);

  it('adds an imported image as the nineteenth choice, and a second import replaces it', async () => {
    let n = 0;
    const onimport = vi.fn<Import>(async () => ({ file: `000000000000000${++n}.png`, src: 'data:image/png;base64,AA==' }));
    const { submit, onsave } = open(RECORD, onimport);
    await fireEvent.click(screen.getByRole('button', { name: 'Importer une image…' }));
    await vi.waitFor(() => expect(screen.getAllByRole('radio')).toHaveLength(19));
    expect(checked()?.getAttribute('aria-label')).toBe('Image importée');
    await fireEvent.click(screen.getByRole('button', { name: 'Importer une image…' }));
    await vi.waitFor(() => expect(onimport).toHaveBeenCalledTimes(2));
    await tick();
    expect(screen.getAllByRole('radio')).toHaveLength(19);
    await fireEvent.click(submit);
    expect(onsave).toHaveBeenCalledWith('/home/ann/site', '', { kind: 'image', file: '0000000000000002.png' });
  });

  it('shows a failure inside the dialog and Escape closes it without saving', async () => {
    const onimport = vi.fn<Import>(async () => {
      throw { code: 'imageTooLarge', message: 'x' };
    });
    const { onclose, onsave } = open(RECORD, onimport);
    await fireEvent.click(screen.getByRole('button', { name: 'Importer une image…' }));
    expect(await screen.findByRole('alert')).toHaveProperty(
      'textContent',
      'Cette image est trop grande : choisissez un fichier plus léger.',
    );
    await fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(onclose).toHaveBeenCalledTimes(1);
    expect(onsave).not.toHaveBeenCalled();
  });
});
