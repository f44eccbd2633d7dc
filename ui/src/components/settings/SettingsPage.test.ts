import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/svelte';
import { stubAnimations } from '../../lib/testAnimations';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { createAboutGateway } from '../../lib/gateways/about';
import { fakeIpc } from '../../lib/gateways/fakeIpc';
import { createIdentityGateway } from '../../lib/gateways/identity';
import { createShellGateway } from '../../lib/gateways/shell';
import type { Forge } from '../../lib/gateways/types';
import { createWorkspaceGateway } from '../../lib/gateways/workspace';
import { profileInitials } from '../../lib/profile';
import { connectedAs, hostingStoreForTests } from '../../lib/hosting/testStore';
import { createBuildNotifier } from '../../lib/stores/standIns';
import { UpdateController } from '../../lib/stores/updates.svelte';
import { DEFAULT_NOTIFICATIONS, WorkspaceStore } from '../../lib/stores/workspace.svelte';
import SettingsPage from './SettingsPage.svelte';

const scrolled: { id: string; behavior: unknown }[] = [];

beforeAll(() => {
  stubAnimations();
  Element.prototype.scrollIntoView = function (options?: boolean | ScrollIntoViewOptions) {
    scrolled.push({ id: this.id, behavior: typeof options === 'object' ? options.behavior : undefined });
  };
});

afterEach(() => {
  cleanup();
  scrolled.length = 0;
});

async function setup(options: { section?: string | null; enabled?: boolean; connected?: Forge[] } = {}) {
  const bridge = fakeIpc({
    git_status: () => ({ available: true }),
    get_workspace: () => ({
      repositories: [],
      openTabs: [],
      theme: 'dark',
      panels: { right: true, bottom: true, rightWidth: 320, bottomHeight: 300, leftWidth: 232 },
      automaticUpdates: true,
      notifications: { ...DEFAULT_NOTIFICATIONS, enabled: options.enabled ?? true },
      changesGrouping: 'list',
    }),
    get_identity: () => ({ name: 'Ada Lovelace', email: 'ada@example.org' }),
    set_identity: (args) => ({ name: String(args.name).trim(), email: String(args.email).trim() }),
    updates_supported: () => false,
  });
  const workspace = new WorkspaceStore(createWorkspaceGateway(bridge.ipc));
  await workspace.initialize(() => {});
  const shell = createShellGateway(bridge.ipc);
  const connected = options.connected ?? [];
  const atlassian = hostingStoreForTests({}, connectedAs(connected)).store;
  const updates = new UpdateController({ supported: async () => false, check: async () => null, install: async () => {} });
  render(SettingsPage, {
    workspace,
    identityGateway: createIdentityGateway(bridge.ipc),
    aboutGateway: createAboutGateway(shell),
    updates,
    atlassian,
    notifier: createBuildNotifier(),
    initialSection: options.section ?? null,
  });
  return { workspace, bridge };
}

const menuLink = (name: string) =>
  within(screen.getByRole('navigation', { name: 'Sections des paramètres' })).getByRole('link', { name });

describe('SettingsPage', () => {
  it('opens at the given section at once, and only clicks change the current one', async () => {
    await setup({ section: 'notifications' });
    await waitFor(() => expect(scrolled).toEqual([{ id: 'settings-notifications', behavior: 'instant' }]));
    expect(menuLink('Notifications').getAttribute('aria-current')).toBe('true');
    expect(menuLink('Profil').getAttribute('aria-current')).toBeNull();
    await fireEvent.click(menuLink('À propos'));
    expect(menuLink('À propos').getAttribute('aria-current')).toBe('true');
    expect(scrolled.at(-1)).toEqual({ id: 'settings-a-propos', behavior: 'smooth' });
  });

  it('opens at the profile without scrolling when no section is given', async () => {
    await setup();
    await Promise.resolve();
    expect(menuLink('Profil').getAttribute('aria-current')).toBe('true');
    expect(scrolled).toEqual([]);
  });

  it('enables saving only for a real, valid change of the identity and saves what was typed', async () => {
    const { bridge } = await setup();
    const name = await screen.findByDisplayValue('Ada Lovelace');
    const email = screen.getByDisplayValue('ada@example.org');
    const save = () => screen.getByRole('button', { name: 'Enregistrer' }) as HTMLButtonElement;
    await waitFor(() => expect((name as HTMLInputElement).disabled).toBe(false));
    expect(save().disabled).toBe(true);
    await fireEvent.input(name, { target: { value: 'Ada Lovelace ' } });
    expect(save().disabled).toBe(true);
    await fireEvent.input(email, { target: { value: 'ada@exa mple.org' } });
    expect(save().disabled).toBe(true);
    await fireEvent.input(email, { target: { value: 'ada@example.org' } });
    await fireEvent.input(name, { target: { value: '  Ada King ' } });
    expect(save().disabled).toBe(false);
    await fireEvent.submit(name.closest('form')!);
    await screen.findByText('Enregistré');
    expect(bridge.calls.filter((call) => call.name === 'set_identity').map((call) => call.args)).toEqual([
      { name: '  Ada King ', email: 'ada@example.org' },
    ]);
    expect((name as HTMLInputElement).value).toBe('Ada King');
    expect(save().disabled).toBe(true);
  });

  it('shows the text of a refused identity in the form', async () => {
    const { bridge } = await setup();
    const name = await screen.findByDisplayValue('Ada Lovelace');
    await waitFor(() => expect((name as HTMLInputElement).disabled).toBe(false));
    bridge.calls.length = 0;
    const refuse = vi.spyOn(bridge.ipc, 'invoke').mockRejectedValueOnce({ code: 'invalidIdentity', message: 'x' });
    await fireEvent.input(name, { target: { value: 'Ada King' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Enregistrer' }));
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).not.toBe('');
    expect(alert.textContent).not.toContain('inattendue');
    refuse.mockRestore();
  });

  it('turns off the follow, result and scope controls with notifications, but not the tray switch', async () => {
    const { workspace } = await setup({ enabled: false });
    const change = vi.spyOn(workspace, 'setNotifications');
    for (const name of ['Pipelines de mes branches', 'Tous les pipelines du dépôt']) {
      expect((screen.getByRole('switch', { name }) as HTMLButtonElement).disabled).toBe(true);
    }
    expect((screen.getByRole('checkbox', { name: 'Réussite' }) as HTMLInputElement).disabled).toBe(true);
    expect((screen.getByRole('radio', { name: 'Dépôts ouverts dans un onglet' }) as HTMLInputElement).disabled).toBe(true);
    const tray = screen.getByRole('switch', { name: 'Rester dans la zone de notification à la fermeture' });
    expect((tray as HTMLButtonElement).disabled).toBe(false);
    await fireEvent.click(tray);
    expect(change.mock.calls).toEqual([[{ keepInTray: true }]]);
    expect(tray.getAttribute('aria-checked')).toBe('true');
    await fireEvent.click(screen.getByRole('switch', { name: 'Prévenir à la fin des pipelines et des builds' }));
    expect(change.mock.calls.at(-1)).toEqual([{ enabled: true }]);
    expect((screen.getByRole('checkbox', { name: 'Réussite' }) as HTMLInputElement).disabled).toBe(false);
  });

  it('names the four services and points to the accounts without a connection, only the connected ones with', async () => {
    await setup();
    expect(screen.getByText(/Il surveille Bitbucket, GitLab, GitHub et Azure Repos tant qu’il est ouvert/)).toBeTruthy();
    expect(screen.getByText(/dans la section Comptes pour recevoir ces notifications/)).toBeTruthy();
    cleanup();
    await setup({ connected: ['gitlab', 'azure'] });
    expect(screen.getByText(/Il surveille GitLab et Azure Repos tant qu’il est ouvert/)).toBeTruthy();
    expect(screen.queryByText(/dans la section Comptes/)).toBeNull();
  });

  it('chooses the theme through the store and lists the shortcuts with their keys', async () => {
    const { workspace } = await setup();
    const theme = vi.spyOn(workspace, 'setTheme');
    await fireEvent.click(screen.getByRole('radio', { name: /^Clair/ }));
    expect(theme).toHaveBeenCalledWith('light');
    const row = screen.getByText('Tout indexer').closest('div')!;
    expect(Array.from(row.querySelectorAll('kbd')).map((key) => key.textContent)).toEqual(['Ctrl', 'Maj', 'S']);
    expect(screen.getByText(/Cette installation ne se met pas à jour d’elle-même/)).toBeTruthy();
  });
});

describe('profile initials', () => {
  it.each([
    ['Ada', 'A'],
    ['ada byron king lovelace', 'AL'],
    ['  élodie  martin ', 'ÉM'],
    ['', ''],
  ])('%j gives %j', (name, initials) => expect(profileInitials(name)).toBe(initials));
});
