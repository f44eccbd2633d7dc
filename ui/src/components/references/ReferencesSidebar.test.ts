import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/svelte';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { createExtrasGateway } from '../../lib/gateways/extras';
import { createReferenceGateway } from '../../lib/gateways/reference';
import type { LfsStatus, RepositoryRefs, SubmoduleEntry, WorktreeEntry } from '../../lib/gateways/types';
import { ExtrasModel } from '../../lib/extras/extrasModel.svelte';
import { commandErrorText } from '../../lib/errors';
import { Backoff } from '../../lib/hosting/backoff';
import { PipelineList } from '../../lib/hosting/pipelineList.svelte';
import { PullRequestList } from '../../lib/hosting/pullRequestList.svelte';
import { pull, run } from '../../lib/hosting/testRecords';
import { hostingStoreForTests } from '../../lib/hosting/testStore';
import { TimedCache } from '../../lib/hosting/timedCache';
import { local, refs, scriptedIpc, stash, target, worktree } from '../../lib/references/fixtures';
import { ReferenceModel } from '../../lib/references/referenceModel.svelte';
import { FIRST_ROWS } from '../../lib/references/sidebar';
import { sectionsState } from '../../lib/references/testSections.svelte';
import { stubAnimations } from '../../lib/testAnimations';
import ReferencesSidebar from './ReferencesSidebar.svelte';

beforeAll(stubAnimations);
afterEach(() => {
  cleanup();
  document.body.replaceChildren();
});

interface Setup {
  listing?: RepositoryRefs;
  worktrees?: WorktreeEntry[];
  submodules?: SubmoduleEntry[];
  lfs?: LfsStatus;
  transferBusy?: boolean;
  sections?: Record<string, boolean>;
  read?: boolean;
  hosting?: { pullRequests: PullRequestList; pipelines: PipelineList };
}

async function mount({
  listing = refs(),
  worktrees = [],
  submodules = [],
  lfs,
  transferBusy = false,
  sections: initial = {},
  read = true,
  hosting,
}: Setup = {}) {
  const sections = sectionsState(initial);
  const fake = scriptedIpc({
    repository_refs: [listing],
    worktrees: [worktrees],
    submodules: [submodules],
    lfs_status: [lfs ?? { installed: false, patterns: [] }],
  });
  const references = new ReferenceModel(createReferenceGateway(fake.ipc), '/w/app', vi.fn(), vi.fn());
  const extras = new ExtrasModel(createExtrasGateway(fake.ipc), '/w/app', vi.fn(), vi.fn());
  if (read) await Promise.all([references.refresh(), extras.refresh()]);
  const events = {
    onreveal: vi.fn(),
    onswitch: vi.fn(),
    onstash: vi.fn(),
    onmenu: vi.fn(),
    onaddremote: vi.fn(),
    onaddworktree: vi.fn(),
    onlfstrack: vi.fn(),
    onlfspull: vi.fn(),
    onopenfolder: vi.fn(),
    onpullrequest: vi.fn(),
    onpipeline: vi.fn(),
    oncreatepullrequest: vi.fn(),
  };
  render(ReferencesSidebar, { references, extras, transferBusy, sections, selectedStash: null, ...hosting, ...events });
  return { events, sections, references };
}

const section = (name: string) => screen.getByRole('region', { name });
// Counted through the DOM: role queries over hundreds of rows are slow in jsdom.
const rowButtons = (name: string) => section(name).querySelectorAll('button[aria-label^="Actions "]');

describe('ReferencesSidebar', () => {
  it('draws the first rows of a large remote group at once, 200 over the next frames, then all after one press', async () => {
    const branches = Array.from({ length: 250 }, (_, n) => target(`origin/b${String(n).padStart(3, '0')}`, n + 1));
    const { events } = await mount({ listing: refs({ remotes: [{ remote: 'origin', branches }] }) });
    const group = screen.getByRole('button', { name: /origin/ });
    await fireEvent.contextMenu(group, { clientX: 30, clientY: 90 });
    expect(events.onmenu).toHaveBeenCalledWith({ kind: 'remoteGroup', remote: 'origin' }, 30, 90);
    expect(group.getAttribute('aria-expanded')).toBe('false');
    await fireEvent.click(group);
    expect(rowButtons('Dépôts distants')).toHaveLength(FIRST_ROWS);
    // The button comes once the rows up to the limit are drawn, below them.
    expect(screen.queryByText(/Afficher plus/)).toBeNull();
    await waitFor(() => expect(rowButtons('Dépôts distants')).toHaveLength(200), { timeout: 20000 });
    expect(within(section('Dépôts distants')).getByTitle('origin/b000').textContent?.trim()).toBe('b000');
    await fireEvent.click(screen.getByText('Afficher plus (50)'));
    expect(rowButtons('Dépôts distants')).toHaveLength(250);
    expect(screen.queryByText(/Afficher plus/)).toBeNull();
  });

  it('shows branches with their tracking counts and current mark, and routes clicks', async () => {
    const main = local('main', { isCurrent: true, upstream: 'origin/main', ahead: 2, behind: 1 });
    const essai = local('essai');
    const { events } = await mount({ listing: refs({ local: [main, essai] }) });
    const current = screen.getByTitle('main (suit origin/main)');
    expect(current.getAttribute('aria-current')).toBe('true');
    expect(current.textContent).toContain('↑2');
    expect(current.textContent).toContain('↓1');
    await fireEvent.click(screen.getByTitle('essai'));
    expect(events.onreveal).toHaveBeenCalledWith(essai.target);
    await fireEvent.dblClick(current);
    expect(events.onswitch).not.toHaveBeenCalled();
    await fireEvent.dblClick(screen.getByTitle('essai'));
    expect(events.onswitch).toHaveBeenCalledWith({ kind: 'local', branch: essai });
    await fireEvent.contextMenu(screen.getByTitle('essai'), { clientX: 40, clientY: 60 });
    expect(events.onmenu).toHaveBeenCalledWith({ kind: 'local', branch: essai }, 40, 60);
  });

  it('keeps each section’s state in `sections` and shows empty texts only once loaded', async () => {
    const { sections } = await mount({ read: false });
    expect(screen.queryByText('Aucune branche pour l’instant.')).toBeNull();
    cleanup();
    const loaded = await mount({ listing: refs({ stashes: [stash(0, 'WIP on main: 1a2b3c4 msg')] }) });
    expect(screen.getByText('Aucune branche pour l’instant.')).toBeTruthy();
    expect(screen.getByText('Aucun tag.')).toBeTruthy();
    expect(screen.getByText('Sans titre, sur main')).toBeTruthy();
    await fireEvent.click(within(section('Branches locales')).getByRole('button', { name: /Branches locales/ }));
    expect(loaded.sections.local).toBe(false);
    await waitFor(() => expect(screen.queryByText('Aucune branche pour l’instant.')).toBeNull());
    expect(sections.local).toBeUndefined();
  });

  it('shows only the closed worktree section when there are no submodules and no LFS patterns', async () => {
    const { events } = await mount({ worktrees: [worktree('/w/app', { branch: 'main', isMain: true, isCurrent: true })] });
    expect(screen.queryByRole('region', { name: 'Sous-modules' })).toBeNull();
    expect(screen.queryByRole('region', { name: 'Git LFS' })).toBeNull();
    const heading = within(section('Worktrees')).getByRole('button', { name: /Worktrees/ });
    expect(heading.getAttribute('aria-expanded')).toBe('false');
    await fireEvent.click(heading);
    expect(within(section('Worktrees')).getByText('ici')).toBeTruthy();
    await fireEvent.dblClick(screen.getByTitle('/w/app'));
    expect(events.onopenfolder).not.toHaveBeenCalled();
    await fireEvent.click(screen.getByRole('button', { name: 'Ajouter un worktree' }));
    expect(events.onaddworktree).toHaveBeenCalledTimes(1);
  });

  it('opens initialised submodules and missing-free worktrees on double-click', async () => {
    const other = worktree('/w/app-essai', { branch: 'essai' });
    const gone = worktree('/w/app-vieux', { branch: 'vieux', missing: true });
    const { events } = await mount({
      worktrees: [other, gone],
      submodules: [
        { path: 'lib/a', shortId: null, state: 'notInitialized' },
        { path: 'lib/b', shortId: '1234567', state: 'conflict' },
      ],
      sections: { worktrees: true },
    });
    expect(screen.getByTitle('lib/a: Non initialisé').textContent).toContain('Non initialisé');
    await fireEvent.dblClick(screen.getByTitle('lib/a: Non initialisé'));
    await fireEvent.dblClick(screen.getByTitle('lib/b: En conflit'));
    await fireEvent.dblClick(screen.getByTitle('/w/app-vieux'));
    await fireEvent.dblClick(screen.getByTitle('/w/app-essai'));
    expect(screen.getByText('Dossier absent')).toBeTruthy();
    expect(events.onopenfolder.mock.calls.map(([item]) => item.kind)).toEqual(['submodule', 'worktree']);
  });

  it('warns when Git LFS is missing and offers no download; disables it while a transfer runs', async () => {
    await mount({ lfs: { installed: false, patterns: ['*.psd'] } });
    expect(screen.getByText(/Git LFS n’est pas installé sur cette machine/)).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Récupérer les fichiers LFS' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Actions du motif *.psd' })).toBeTruthy();
    cleanup();
    await mount({ lfs: { installed: true, patterns: ['*.psd'] }, transferBusy: true });
    expect(screen.queryByText(/Git LFS n’est pas installé/)).toBeNull();
    expect((screen.getByRole('button', { name: 'Récupérer les fichiers LFS' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('frames the service’s requests and runs between the local branches and the remotes', async () => {
    let failing = false;
    const { store } = hostingStoreForTests({
      pull_requests: () => {
        if (failing) throw { code: 'rateLimited', message: '' };
        return [pull(7, { build: 'failed' }), pull(8)];
      },
      recent_pipelines: () => [run('42', 'inProgress', { branch: null })],
    });
    const link = { forge: 'gitlab' as const, remote: 'origin', workspace: 'halvorne', slug: 'tarn', webUrl: '' };
    // A cache that never holds, so that every start reads the service again.
    const context = { gateway: store.gateway, link, backoff: new Backoff() };
    const pullRequests = new PullRequestList({ ...context, cache: new TimedCache(0) });
    const pipelines = new PipelineList({ ...context, cache: new TimedCache(0) });
    const { events, sections } = await mount({ hosting: { pullRequests, pipelines } });
    pullRequests.start();
    pipelines.start();
    await waitFor(() => expect(screen.getByText('!7 · feature-7')).toBeTruthy());

    const order = [...document.querySelectorAll('nav > section')].map((element) => element.getAttribute('aria-label'));
    expect(order.slice(0, 4)).toEqual(['Branches locales', 'Merge requests', 'Pipelines', 'Dépôts distants']);
    const requests = section('Merge requests');
    expect(within(requests).getByRole('button', { name: /Merge requests/ }).textContent).toContain('2');
    await fireEvent.click(within(requests).getByRole('button', { name: 'Nouvelle merge request' }));
    expect(events.oncreatepullrequest).toHaveBeenCalledTimes(1);
    await fireEvent.click(screen.getByTitle('Demande 8 (!8, feature-8 → main)'));
    expect(events.onpullrequest).toHaveBeenCalledWith(8);
    await fireEvent.click(within(section('Pipelines')).getByTitle('Pipeline #42 sur Pipeline #42'));
    expect(events.onpipeline).toHaveBeenCalledWith('42');

    // A failed refresh stands above the rows it keeps.
    failing = true;
    pullRequests.pause();
    pullRequests.resume();
    const warning = await within(requests).findByText(commandErrorText({ code: 'rateLimited', message: '' }));
    expect(warning.className).toContain('warning');
    expect(within(requests).getByText('!7 · feature-7')).toBeTruthy();

    await fireEvent.click(within(section('Pipelines')).getByRole('button', { name: /Pipelines/ }));
    expect(sections.pipelines).toBe(false);
    await waitFor(() => expect(within(section('Pipelines')).queryByText(/Pipeline #42/)).toBeNull());
    pullRequests.dispose();
    pipelines.dispose();
  });
});
