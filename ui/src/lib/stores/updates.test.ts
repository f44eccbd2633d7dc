import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { stubAnimations } from '../testAnimations';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import UpdateBanner from '../../components/shell/UpdateBanner.svelte';
import type { FoundUpdate } from '../gateways/shell';
import { downloadPercent, updateFailureText, UpdateController, type UpdateSource } from './updates.svelte';

const RELEASE: FoundUpdate = { version: '1.2.0', notes: 'Corrections' };

function fakeUpdater(overrides: Partial<UpdateSource> = {}) {
  const source = {
    supported: vi.fn(async () => true),
    check: vi.fn(async (): Promise<FoundUpdate | null> => RELEASE),
    install: vi.fn(async () => {}),
    ...overrides,
  };
  return source;
}

const settle = () => vi.advanceTimersByTimeAsync(0);

beforeAll(() => {
  stubAnimations();
});

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('update controller', () => {
  it('searches quietly once, about 4 s after learning updates are supported, only when the setting is on', async () => {
    const off = fakeUpdater();
    await new UpdateController(off).start(false);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(off.check).not.toHaveBeenCalled();

    const on = fakeUpdater();
    const controller = new UpdateController(on);
    await controller.start(true);
    await vi.advanceTimersByTimeAsync(3_900);
    expect(on.check).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(200);
    expect(on.check).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(on.check).toHaveBeenCalledTimes(1);
    expect(controller.status).toEqual({ kind: 'available', update: RELEASE });
  });

  it('never searches when support cannot be asked, and stop cancels the pending search', async () => {
    const failing = fakeUpdater({ supported: vi.fn(async () => Promise.reject(new Error('x'))) });
    const controller = new UpdateController(failing);
    await controller.start(true);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(controller.supported).toBe(false);
    expect(failing.check).not.toHaveBeenCalled();

    const stopped = fakeUpdater();
    const other = new UpdateController(stopped);
    await other.start(true);
    other.stop();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(stopped.check).not.toHaveBeenCalled();
  });

  it('keeps a quiet network failure silent and shows a loud one', async () => {
    const source = fakeUpdater({ check: vi.fn(async () => Promise.reject(new Error('Could not resolve host'))) });
    const controller = new UpdateController(source);
    await controller.start(true);
    await vi.advanceTimersByTimeAsync(4_000);
    expect(source.check).toHaveBeenCalledTimes(1);
    expect(controller.status).toEqual({ kind: 'idle' });
    await controller.check();
    expect(controller.status).toEqual({
      kind: 'failed',
      message: 'vérifiez votre connexion, puis réessayez.',
      update: null,
    });
    expect(controller.announced).toBe(false);
  });

  it('"Plus tard" hides the banner and a new search brings it back', async () => {
    const controller = new UpdateController(fakeUpdater());
    await controller.check();
    render(UpdateBanner, { updates: controller });
    expect(screen.getByText('Tarnbeck 1.2.0 est disponible')).toBeTruthy();
    expect(screen.getByText('Corrections')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Plus tard' }));
    await vi.advanceTimersByTimeAsync(500);
    expect(screen.queryByText('Tarnbeck 1.2.0 est disponible')).toBeNull();
    await controller.check();
    await settle();
    expect(screen.getByText('Tarnbeck 1.2.0 est disponible')).toBeTruthy();
  });

  it('shows a download of unknown size as a sliding bar, then the percent, then the restart', async () => {
    let report: (received: number, total: number | null) => void = () => {};
    let finish: () => void = () => {};
    let done: () => void = () => {};
    const source = fakeUpdater({
      install: vi.fn(
        (onProgress, onFinished) =>
          new Promise<void>((resolve) => {
            report = onProgress;
            finish = onFinished;
            done = resolve;
          }),
      ),
    });
    const controller = new UpdateController(source);
    await controller.check();
    const { container } = render(UpdateBanner, { updates: controller });
    await fireEvent.click(screen.getByRole('button', { name: 'Installer et redémarrer' }));
    expect(screen.getByText('Téléchargement en cours…')).toBeTruthy();
    expect(container.querySelector('.bar.sliding')).not.toBeNull();
    report(50, 200);
    await settle();
    expect(screen.getByText('Téléchargement : 25 %')).toBeTruthy();
    finish();
    await settle();
    expect(screen.getByText('Redémarrage…')).toBeTruthy();
    done();
  });

  it('keeps the update after a failed install so it can be tried again', async () => {
    const source = fakeUpdater({
      install: vi.fn(async () => Promise.reject(new Error('bad signature on package'))),
    });
    const controller = new UpdateController(source);
    await controller.check();
    await controller.install();
    expect(controller.status).toEqual({
      kind: 'failed',
      message: 'la signature de cette mise à jour n’est pas valide, elle n’a donc pas été installée.',
      update: RELEASE,
    });
    expect(controller.announced).toBe(true);
    render(UpdateBanner, { updates: controller });
    expect(screen.getByRole('button', { name: 'Réessayer' })).toBeTruthy();
  });
});

describe('update texts', () => {
  it.each([
    ['Signature verification failed', 'la signature de cette mise à jour n’est pas valide, elle n’a donc pas été installée.'],
    [
      'the signed version 1.0.0 is not newer than the running 1.0.0',
      'cette mise à jour n’est pas plus récente que la version installée, elle n’a donc pas été installée.',
    ],
    ['rename: Permission denied', 'Tarnbeck ne peut pas se remplacer à cet emplacement. Sur macOS, déplacez-le dans le dossier Applications, puis réessayez.'],
    ['Read-only file system', 'Tarnbeck ne peut pas se remplacer à cet emplacement. Sur macOS, déplacez-le dans le dossier Applications, puis réessayez.'],
    ['', 'vérifiez votre connexion, puis réessayez.'],
  ])('%s', (message, text) => {
    expect(updateFailureText(new Error(message))).toBe(text);
    expect(updateFailureText(message)).toBe(text);
  });

  it('computes the percent, null without a usable total', () => {
    expect([downloadPercent(1, null), downloadPercent(1, 0), downloadPercent(1, 3), downloadPercent(9, 4)]).toEqual([
      null,
      null,
      33,
      100,
    ]);
  });
});
