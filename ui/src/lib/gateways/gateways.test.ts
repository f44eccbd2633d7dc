import { describe, expect, it, vi } from 'vitest';
import { fakeIpc } from './fakeIpc';
import { createGateways } from './index';
import { createShellGateway, UPDATER_PROGRESS_EVENT } from './shell';
import { createUpdateGateway } from './update';
import { createNotifier } from './notifier';
import { createWindowGateway } from './window';
import { ipc as pageIpc } from '../ipc';
import { WorkspaceStore } from '../stores/workspace.svelte';

const sources = import.meta.glob<string>(['./*.ts', '!./*.test.ts', '!./fakeIpc.ts'], {
  query: '?raw',
  import: 'default',
  eager: true,
});

// Every command the interface reaches through a gateway; the two error-report commands are
// called directly by the report set-up.
const COMMANDS = `startup_progress startup_ready updates_supported open_graph graph_rows
search_commits locate_commit get_workspace git_status add_existing_repository create_repository
confirm_non_empty_folder trust_repository remove_repository customize_repository pick_directory
pick_icon_image import_repository_icon confirm_action set_open_tabs set_theme set_panels
set_changes_grouping set_notifications set_automatic_updates working_changes working_diff
stage_files unstage_files discard_files apply_lines create_commit last_commit_message get_identity
set_identity watch_repository commit_details file_diff file_blame repository_refs create_branch
switch_branch track_remote_branch rename_branch delete_branch create_tag delete_tag stash_save
stash_apply merge_reference rebase_onto cherry_pick_commit revert_commit rebase_candidates
compare_branches run_interactive_rebase reword_commit read_conflict resolve_conflict_side
apply_conflict_resolution repository_operation continue_operation skip_operation abort_operation
worktrees add_worktree remove_worktree submodules lfs_status lfs_track lfs_untrack
clone_repository fetch_remotes pull_branch push_branch cancel_remote add_remote remove_remote
remote_url set_remote_url lfs_pull update_submodule atlassian_settings connect_jira
connect_bitbucket connect_gitlab connect_github connect_azure disconnect_jira
disconnect_bitbucket disconnect_gitlab disconnect_github disconnect_azure
begin_atlassian_authorization complete_jira_authorization complete_bitbucket_authorization
complete_gitlab_authorization complete_azure_authorization cancel_atlassian_authorization
begin_github_authorization complete_github_authorization choose_jira_site
choose_azure_organization set_link_issues hosted_repositories pull_requests create_pull_request
pull_request_statuses pull_request_builds recent_pipelines pipeline_detail pipeline_steps
default_reviewers workspace_members jira_issue jira_projects`
  .split(/\s+/)
  .filter(Boolean);

describe('gateways', () => {
  it('name every command of the back end, and no other', () => {
    const named = new Set<string>();
    for (const text of Object.values(sources)) {
      for (const match of text.matchAll(/invoke(?:<[^>]*>)?\(\s*'([a-z_]+)'|call(?:<[^>]*>)?\('([a-z_]+)'/g)) {
        named.add(match[1] ?? match[2]);
      }
    }
    expect([...named].sort()).toEqual([...COMMANDS].sort());
  });

  it('turn feature records into the argument keys the commands read', async () => {
    const { ipc, calls } = fakeIpc();
    const g = createGateways(ipc);
    const renamed = { path: 'new.txt', oldPath: 'old.txt' };
    await g.workingTreeGateway.workingDiff('/r', { entry: { ...renamed, untracked: false }, side: 'staged' }, true);
    await g.commitGateway.fileDiff('/r', 'c'.repeat(40), renamed, false);
    await g.referenceGateway.createBranch('/r', 'topic', 'a'.repeat(40), true);
    await g.remoteGateway.cloneRepository('https://h/r.git', '/p', 'r', null, 'op-1');
    await g.workingTreeGateway.confirmDiscard({ title: 't', message: 'm', action: 'Supprimer' });
    await g.startupGateway.report({ fraction: 0.35, label: 'Recherche de Git…', extra: 1 } as never);
    await g.changeEvents.watchRepository(null);
    expect(calls).toEqual([
      {
        name: 'working_diff',
        args: { path: '/r', file: 'new.txt', oldFile: 'old.txt', side: 'staged', untracked: false, full: true },
      },
      {
        name: 'file_diff',
        args: { path: '/r', commit: 'c'.repeat(40), file: 'new.txt', oldFile: 'old.txt', full: false },
      },
      { name: 'create_branch', args: { path: '/r', name: 'topic', start: 'a'.repeat(40), switch: true } },
      {
        name: 'clone_repository',
        args: { request: { url: 'https://h/r.git', parent: '/p', name: 'r' }, credentials: null, operationId: 'op-1' },
      },
      { name: 'confirm_action', args: { title: 't', message: 'm', action: 'Supprimer' } },
      { name: 'startup_progress', args: { fraction: 0.35, label: 'Recherche de Git…' } },
      { name: 'watch_repository', args: { path: null } },
    ]);
  });

  it('send the hosted repository first, then the query members', async () => {
    const { ipc, calls } = fakeIpc();
    const { atlassianGateway } = createGateways(ipc);
    const link = { forge: 'github', remote: 'origin', workspace: 'acme', slug: 'site', webUrl: 'https://x' } as const;
    await atlassianGateway.pullRequestBuilds(link, 7, 'topic');
    await atlassianGateway.openLink('https://example.org/pr/7');
    expect(calls.map((c) => c.name)).toEqual(['pull_request_builds', 'shell:opener.open']);
    expect(Object.entries(calls[0].args)).toEqual([
      ['forge', 'github'],
      ['workspace', 'acme'],
      ['slug', 'site'],
      ['pullRequest', 7],
      ['branch', 'topic'],
    ]);
    expect(calls[1].args).toEqual({ url: 'https://example.org/pr/7' });
  });

  it('hand event payloads to listeners until released', async () => {
    const { ipc, emit, listening } = fakeIpc();
    const { changeEvents, remoteGateway } = createGateways(ipc);
    const paths: string[] = [];
    const hidden: boolean[] = [];
    const release = await changeEvents.onChange((path) => paths.push(path));
    await changeEvents.onWindowHidden((value) => hidden.push(value));
    const progress = vi.fn();
    await remoteGateway.onProgress(progress);
    emit('working-tree-changed', '/r');
    emit('window-hidden', true);
    emit('remote-progress', { operationId: 'op', stage: 'receiving', percent: 40 });
    release();
    emit('working-tree-changed', '/s');
    expect(paths).toEqual(['/r']);
    expect(hidden).toEqual([true]);
    expect(progress).toHaveBeenCalledWith({ operationId: 'op', stage: 'receiving', percent: 40 });
    expect(listening('working-tree-changed')).toBe(0);
  });

  it('send values taken from reactive state as plain data the page bridge accepts', async () => {
    // Like the web view, the bridge copies each message with the structured clone.
    const sent: unknown[] = [];
    window.__TARNBECK_IPC__ = {
      invoke: (name, args) => {
        sent.push({ name, args: structuredClone(args) });
        return Promise.resolve({ total: 0, rows: [] });
      },
      listen: () => () => {},
    };
    try {
      const gateways = createGateways(pageIpc);
      const memory = new WorkspaceStore(gateways.gateway).graphView('/r');
      memory.mode = { kind: 'branch', branch: 'main' };
      await expect(gateways.graphGateway.searchCommits('/r', memory.mode, 'fix')).resolves.toEqual({
        total: 0,
        rows: [],
      });
      expect(sent).toEqual([
        { name: 'search_commits', args: { path: '/r', mode: { kind: 'branch', branch: 'main' }, query: 'fix' } },
      ]);
    } finally {
      delete window.__TARNBECK_IPC__;
    }
  });
});

describe('aboutGateway', () => {
  it('loads the notices of the embedded libraries and fonts on demand', async () => {
    const { aboutGateway } = createGateways(fakeIpc().ipc);
    const notices = await aboutGateway.licenses();
    expect(notices).toContain('Permission is hereby granted, free of charge');
    expect(notices).toContain('SIL OPEN FONT LICENSE Version 1.1');
  });
});

describe('updateGateway', () => {
  function setUp() {
    const fake: ReturnType<typeof fakeIpc> = fakeIpc({
      'shell:updater.check': () => ({ version: '1.4.0', notes: 'Corrections' }),
      'shell:updater.downloadAndInstall': () => {
        fake.emit(UPDATER_PROGRESS_EVENT, { event: 'Started', contentLength: 300 });
        fake.emit(UPDATER_PROGRESS_EVENT, { event: 'Progress', chunkLength: 100 });
        fake.emit(UPDATER_PROGRESS_EVENT, { event: 'Progress', chunkLength: 200 });
        fake.emit(UPDATER_PROGRESS_EVENT, { event: 'Finished' });
        return null;
      },
    });
    return { ...fake, gateway: createUpdateGateway(createShellGateway(fake.ipc), fake.ipc) };
  }

  it('refuses to install before an update was found, without calling anything', async () => {
    const { gateway, calls } = setUp();
    await expect(gateway.install(vi.fn(), vi.fn())).rejects.toThrow('Aucune mise à jour à installer.');
    expect(calls).toEqual([]);
  });

  it('reports the download, finishes, then restarts; twice after one check', async () => {
    const { gateway, calls, listening } = setUp();
    expect(await gateway.check()).toEqual({ version: '1.4.0', notes: 'Corrections' });
    const steps: string[] = [];
    const progress = (done: number, total: number | null) => steps.push(`${done}/${total}`);
    await gateway.install(progress, () => steps.push('fini'));
    await gateway.install(progress, () => steps.push('fini'));
    expect(steps).toEqual(['100/300', '300/300', 'fini', '100/300', '300/300', 'fini']);
    expect(calls.map((c) => c.name)).toEqual([
      'shell:updater.check',
      'shell:updater.downloadAndInstall',
      'shell:process.restart',
      'shell:updater.downloadAndInstall',
      'shell:process.restart',
    ]);
    expect(calls[1].args).toEqual({ version: '1.4.0' });
    expect(listening(UPDATER_PROGRESS_EVENT)).toBe(0);
  });

  it('answers null without an update and forgets the previous one', async () => {
    let answer: unknown = { version: '2.0.0' };
    const fake = fakeIpc({ 'shell:updater.check': () => answer });
    const gateway = createUpdateGateway(createShellGateway(fake.ipc), fake.ipc);
    expect(await gateway.check()).toEqual({ version: '2.0.0', notes: null });
    answer = null;
    expect(await gateway.check()).toBeNull();
    await expect(gateway.install(vi.fn(), vi.fn())).rejects.toThrow();
  });
});

describe('notifier', () => {
  it.each([
    ['already granted', [true], [], true, true],
    ['granted on request', ['default'], ['granted'], true, true],
    ['refused', [false], ['denied'], null, false],
    ['granted with nothing on the desktop to show it', ['granted'], [], false, false],
  ])('%s', async (_, permission, requested, answer, shown) => {
    const permissions = [...permission];
    const requests = [...requested];
    const fake = fakeIpc({
      'shell:notification.permission': () => permissions.shift(),
      'shell:notification.requestPermission': () => requests.shift(),
      'shell:notification.show': () => answer,
    });
    const notifier = createNotifier(createShellGateway(fake.ipc));
    expect(await notifier.send('Build réussi', 'main')).toBe(shown);
    const shows = fake.calls.filter((c) => c.name === 'shell:notification.show');
    const asked = answer !== null;
    expect(shows).toEqual(asked ? [{ name: 'shell:notification.show', args: { title: 'Build réussi', body: 'main' } }] : []);
  });

  it('remembers a grant', async () => {
    const fake = fakeIpc({ 'shell:notification.permission': () => 'granted' });
    const notifier = createNotifier(createShellGateway(fake.ipc));
    await notifier.send('a', 'b');
    await notifier.send('c', 'd');
    expect(fake.calls.map((c) => c.name)).toEqual([
      'shell:notification.permission',
      'shell:notification.show',
      'shell:notification.show',
    ]);
  });
});

describe('windowGateway', () => {
  it('follows resizes and focus changes and drops failed queries', async () => {
    let maximized: boolean | Error = false;
    const fake = fakeIpc({
      'shell:window.isMaximized': () => {
        if (maximized instanceof Error) throw maximized;
        return maximized;
      },
      'shell:window.isFocused': () => true,
    });
    const gateway = createWindowGateway(createShellGateway(fake.ipc));
    const states: unknown[] = [];
    const release = await gateway.onStateChange((state) => states.push(state));
    maximized = true;
    window.dispatchEvent(new Event('resize'));
    await vi.waitFor(() => expect(states).toHaveLength(1));
    maximized = new Error('fenêtre fermée');
    window.dispatchEvent(new Event('focus'));
    maximized = false;
    window.dispatchEvent(new Event('blur'));
    await vi.waitFor(() => expect(states).toHaveLength(2));
    release();
    window.dispatchEvent(new Event('resize'));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(states).toEqual([
      { maximized: true, focused: true },
      { maximized: false, focused: true },
    ]);
  });
});
