import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeIpc } from '../gateways/fakeIpc';
import { createHostingGateway } from '../gateways/hosting';
import { createShellGateway } from '../gateways/shell';
import type { Forge, ForgeLink, NotificationSettingsDto } from '../gateways/types';
import { DEFAULT_NOTIFICATIONS } from '../stores/workspace.svelte';
import { Backoff } from './backoff';
import type { Notice } from './buildWatcher';
import { NOTICES_KEY, NotificationCenter, type WatchContext } from './notificationCenter.svelte';
import { pull, run } from './testRecords';
import { TimedCache } from './timedCache';
import type { CommitStatus, PipelineState } from './types';

const linkOf = (slug: string): ForgeLink => ({ forge: 'github', remote: 'origin', workspace: 'halvorne', slug, webUrl: '' });
const target = (slug: string) => ({ path: `/depots/${slug}`, name: slug, link: linkOf(slug) });
const statuses = (...states: PipelineState[]): CommitStatus[] =>
  states.map((state, index) => ({ key: `s${index}`, name: `s${index}`, state, description: null, url: null, updatedAt: null }));

function memoryStorage(initial: string | null = null) {
  const values = new Map<string, string>();
  if (initial !== null) values.set(NOTICES_KEY, initial);
  return { getItem: (key: string) => values.get(key) ?? null, setItem: (key: string, value: string) => void values.set(key, value), values };
}

function setUp(answers: Parameters<typeof fakeIpc>[0], storage = memoryStorage()) {
  const bridge = fakeIpc({ repository_refs: () => ({ local: [{ name: 'main', upstream: 'origin/main' }, { name: 'wip', upstream: null }] }), ...answers });
  const gateway = createHostingGateway(createShellGateway(bridge.ipc), bridge.ipc);
  const sent: string[] = [];
  const backoffs = { bitbucket: new Backoff(), gitlab: new Backoff(), github: new Backoff(), azure: new Backoff() } as Record<Forge, Backoff>;
  const center = new NotificationCenter({
    send: async (title) => (sent.push(title), true),
    gateway,
    repositoryRefs: (path) => bridge.ipc.invoke('repository_refs', { path }),
    backoffs,
    pullRequestCache: new TimedCache(0),
    pipelineCache: new TimedCache(0),
    storage,
  });
  const context = (settings: Partial<NotificationSettingsDto>, targets = [target('tarn')], me = 'Ann'): WatchContext => ({
    settings: { ...DEFAULT_NOTIFICATIONS, ...settings },
    me: { github: me },
    connected: { github: true },
    targets,
  });
  return { bridge, center, sent, storage, backoffs, context };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('build notifier', () => {
  it('notifies once when a run of a tracked branch fails, never for the first read', async () => {
    let runs = [run('10', 'failed'), run('11', 'pending'), run('12', 'pending', { branch: 'wip' })];
    const { center, sent, context } = setUp({ recent_pipelines: () => runs, pull_requests: () => [] });
    center.update(context({}));
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toEqual([]);
    runs = [run('10', 'failed'), run('11', 'failed', { durationSeconds: 65 }), run('12', 'failed', { branch: 'wip' })];
    await vi.advanceTimersByTimeAsync(30_000);
    expect(sent).toEqual(['Pipeline #11 en échec']);
    expect(center.notices[0]).toMatchObject({ kind: 'pipeline', target: '11', detail: 'tarn · main\nAprès 1 min 5 s', read: false });
    await vi.advanceTimersByTimeAsync(240_000);
    expect(sent).toHaveLength(1);
    center.stop();
  });

  it('takes the duration of a run listed without one from the run itself, and only for the run it announces', async () => {
    let runs = [run('30', 'pending'), run('31', 'successful')];
    const { center, sent, bridge, context } = setUp({
      recent_pipelines: () => runs,
      pull_requests: () => [],
      pipeline_detail: (args) => run(String(args.pipeline), 'successful', { durationSeconds: 75 }),
    });
    center.update(context({ onSuccess: true }));
    await vi.advanceTimersByTimeAsync(0);
    runs = [run('30', 'successful'), run('31', 'successful')];
    await vi.advanceTimersByTimeAsync(30_000);
    expect(sent).toEqual(['Pipeline #30 réussi']);
    expect(center.notices[0].detail).toBe('tarn · main\nTerminé en 1 min 15 s');
    expect(bridge.calls.filter((c) => c.name === 'pipeline_detail').map((c) => c.args.pipeline)).toEqual(['30']);
    center.stop();
  });

  it('keeps the 30 newest notices in the list and in storage, and reads back only sound entries', async () => {
    const old: Notice[] = Array.from({ length: 30 }, (_, index) => ({
      id: `n${index}`, kind: 'pipeline', state: 'successful', title: `T${index}`, detail: '', path: '/p', target: '1', url: 'https://x.example', at: index, read: true,
    }));
    const stored = JSON.stringify([{ ...old[0], state: 'pending' }, { ...old[0], at: '1' }, 'texte', ...old]);
    let runs = [run('1', 'pending', { branch: 'main' })];
    const { center, storage, context } = setUp({ recent_pipelines: () => runs, pull_requests: () => [] }, memoryStorage(stored));
    expect(center.notices.map((n) => n.id)).toEqual(old.map((n) => n.id));
    expect(setUp({}, memoryStorage('{pas du json')).center.notices).toEqual([]);
    center.update(context({ onSuccess: true }));
    await vi.advanceTimersByTimeAsync(0);
    runs = [run('1', 'successful', { branch: 'main' })];
    await vi.advanceTimersByTimeAsync(30_000);
    expect(center.notices).toHaveLength(30);
    expect(center.notices[0].title).toBe('Pipeline #1 réussi');
    expect(center.notices.at(-1)!.id).toBe('n28');
    const saved = JSON.parse(storage.values.get(NOTICES_KEY)!) as Notice[];
    expect(saved.map((n) => n.id)).toEqual(center.notices.map((n) => n.id));
    expect(center.unread).toBe(1);
    center.markAllRead();
    expect(center.unread).toBe(0);
    center.stop();
  });

  it('notifies a bell-watched pull request that ends stopped even with onStop off, then forgets it', async () => {
    let states: PipelineState[] = ['inProgress', 'successful'];
    const { center, sent, context } = setUp({
      pull_requests: () => [pull(4, { author: 'Bo' })],
      pull_request_statuses: () => statuses(...states),
      recent_pipelines: () => [],
    });
    center.update(context({ onStop: false, myPullRequests: false }));
    center.toggleWatch(target('tarn'), 4);
    expect(center.isWatched(linkOf('tarn'), 4)).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    states = ['stopped', 'successful'];
    await vi.advanceTimersByTimeAsync(30_000);
    expect(sent).toEqual(['Builds de la pull request #4 arrêtés']);
    expect(center.notices[0].detail).toBe('tarn · Demande 4 · 2 builds');
    expect(center.isWatched(linkOf('tarn'), 4)).toBe(false);
    center.stop();
  });

  it('with notifications off, asks only for the bell-watched pull request and its list', async () => {
    const { center, bridge, context } = setUp({
      pull_requests: () => [pull(4)],
      pull_request_statuses: () => statuses('inProgress'),
      recent_pipelines: () => [],
    });
    center.update(context({ enabled: false }, [target('tarn'), target('autre')]));
    expect(center.watchedPaths).toEqual([]);
    center.toggleWatch(target('tarn'), 4);
    await vi.advanceTimersByTimeAsync(0);
    expect(center.watchedPaths.sort()).toEqual(['/depots/autre', '/depots/tarn']);
    expect(bridge.calls.map((c) => [c.name, c.args.slug])).toEqual([
      ['pull_requests', 'tarn'],
      ['pull_request_statuses', 'tarn'],
    ]);
    center.stop();
  });

  it('follows review requests only for a reviewer spelled as the account', async () => {
    const { center, bridge, context } = setUp({
      pull_requests: () => [
        pull(1, { author: 'Bo', reviewers: [{ name: 'Ann Lind', approved: false }] }),
        pull(2, { author: 'Bo', reviewers: [{ name: 'ann lind', approved: false }] }),
      ],
      pull_request_statuses: () => statuses('inProgress'),
    });
    center.update(context({ myBranchPipelines: false, reviewPullRequests: true }, [target('tarn')], 'Ann Lind'));
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.calls.filter((c) => c.name === 'pull_request_statuses').map((c) => c.args.pullRequest)).toEqual([1]);
    center.stop();
  });

  it('slows down after a rate limit, and a check served from the cache does not end the wait', async () => {
    const { center, bridge, backoffs, context } = setUp({
      recent_pipelines: () => { throw { code: 'rateLimited', message: '' }; },
    });
    center.update(context({ myPullRequests: false }));
    await vi.advanceTimersByTimeAsync(0);
    expect(backoffs.github.wait).toBe(120_000);
    await vi.advanceTimersByTimeAsync(119_000);
    expect(bridge.calls.filter((c) => c.name === 'recent_pipelines')).toHaveLength(1);
    center.stop();
  });
});
