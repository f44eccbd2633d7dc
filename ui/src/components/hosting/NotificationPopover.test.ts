import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Notice } from '../../lib/hosting/buildWatcher';
import { hostingStoreForTests, notificationCenterForTests } from '../../lib/hosting/testStore';
import NotificationPopover from './NotificationPopover.svelte';

afterEach(cleanup);

const notice = (id: string, path: string, read = false): Notice => ({
  id, kind: 'pipeline', state: 'failed', title: `Pipeline #${id} en échec`, detail: 'tarn · main\nAprès 5 s',
  path, target: id, url: `https://github.example/runs/${id}`, at: Date.now(), read,
});

function setUp(notices: Notice[]) {
  const { store } = hostingStoreForTests();
  const center = notificationCenterForTests(store);
  center.notices = notices;
  const workspace = {
    find: (path: string) => (path === '/depots/tarn' ? ({ name: 'tarn', path } as never) : null),
    openRepository: vi.fn(),
    showSettings: vi.fn(),
  };
  const openLink = vi.fn(() => Promise.resolve());
  render(NotificationPopover, { center, workspace, collapsed: false, openLink });
  return { center, workspace, openLink };
}

describe('NotificationPopover', () => {
  it('names its unread count, and opens a notice in its repository or else in the browser', async () => {
    const { center, workspace, openLink } = setUp([notice('1', '/depots/tarn'), notice('2', '/ailleurs'), notice('3', '/x', true)]);
    const bell = screen.getByRole('button', { name: 'Notifications, 2 non lues' });
    await fireEvent.click(bell);
    expect(screen.getByRole('dialog', { name: 'Notifications récentes' })).toBeTruthy();
    expect(screen.getAllByText('tarn · main · Après 5 s')).toHaveLength(3);
    await fireEvent.click(screen.getByTitle('Ouvrir dans tarn'));
    expect(workspace.openRepository).toHaveBeenCalledWith('/depots/tarn');
    expect(center.focus).toEqual({ path: '/depots/tarn', kind: 'pipeline', target: '1' });
    expect(screen.queryByRole('dialog')).toBeNull();

    await fireEvent.click(screen.getByRole('button', { name: 'Notifications, 1 non lue' }));
    await fireEvent.click(screen.getByText('Pipeline #2 en échec'));
    expect(center.focus).toBeNull();
    expect(openLink).toHaveBeenCalledWith('https://github.example/runs/2');
    expect(screen.getByRole('button', { name: 'Notifications' })).toBeTruthy();
  });

  it('shows the empty text, closes on Escape and leads to the settings', async () => {
    const { workspace } = setUp([]);
    await fireEvent.click(screen.getByRole('button', { name: 'Notifications' }));
    expect(screen.getByText(/Aucune notification pour l’instant\./u)).toBeTruthy();
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: 'Notifications' }));
    await fireEvent.click(screen.getByText('Régler les notifications'));
    expect(workspace.showSettings).toHaveBeenCalledWith('notifications');
  });
});
