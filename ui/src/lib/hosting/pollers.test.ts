import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeIpc } from '../gateways/fakeIpc';
import { createHostingGateway } from '../gateways/hosting';
import { createShellGateway } from '../gateways/shell';
import type { ForgeLink } from '../gateways/types';
import { Backoff } from './backoff';
import { belongsToRun, linkIdentity, linkKey, runNumberInUrl } from './builds';
import { PipelineList } from './pipelineList.svelte';
import { Poller } from './poller';
import { PullRequestList } from './pullRequestList.svelte';
import { TimedCache } from './timedCache';
import { pull, run } from './testRecords';
import type { CommitStatus, Pipeline, PipelineState, PullRequest } from './types';

const link: ForgeLink = { forge: 'github', remote: 'origin', workspace: 'halvorne', slug: 'tarn', webUrl: 'https://github.example/halvorne/tarn' };

const status = (key: string, state: PipelineState, url: string | null = null): CommitStatus => ({
  key, name: key, state, description: null, url, updatedAt: null,
});
const limited = () => { throw { code: 'rateLimited', message: '' }; };

function setUp(answers: Parameters<typeof fakeIpc>[0]) {
  const bridge = fakeIpc(answers);
  const gateway = createHostingGateway(createShellGateway(bridge.ipc), bridge.ipc);
  const backoff = new Backoff();
  const context = { gateway, link, backoff };
  return {
    bridge, backoff,
    runs: (cache = new TimedCache<Pipeline[]>(30_000)) => new PipelineList({ ...context, cache }),
    pulls: (cache = new TimedCache<PullRequest[]>(30_000)) => new PullRequestList({ ...context, cache }),
    count: (name: string) => bridge.calls.filter((call) => call.name === name).length,
  };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('keys and run numbers', () => {
  it('keys bitbucket links without the service name', () => {
    expect(linkKey(link)).toBe('github:halvorne/tarn');
    expect(linkKey({ ...link, forge: 'bitbucket' })).toBe('halvorne/tarn');
    expect(linkIdentity(link)).toBe('github:origin:halvorne/tarn');
  });

  it.each([
    ['https://github.example/o/r/actions/runs/981?check_suite_focus=true', 981n],
    ['https://dev.example/org/p/_build/results?view=logs&buildId=77', 77n],
    ['https://gitlab.example/g/p/-/pipelines/9#jobs', 9n],
    ['https://x.example/actions/runs/5/pipelines/results/6', 6n],
    ['https://github.example/o/r/actions/runs/18446744073709551616', null],
    ['https://github.example/o/r/actions/runs/12a', null],
    ['https://dev.example/_build/results?view=logs', null],
    [null, null],
  ])('reads %s as %s', (url, number) => {
    expect(runNumberInUrl({ url })).toBe(number);
  });

  it('ties a status to a run by its id or its build number', () => {
    const byId = { url: 'https://github.example/o/r/actions/runs/981?x=1' };
    expect(belongsToRun(byId, { id: '981', buildNumber: 3 })).toBe(true);
    expect(belongsToRun(byId, { id: '980', buildNumber: 981 })).toBe(true);
    expect(belongsToRun(byId, { id: '980', buildNumber: 3 })).toBe(false);
  });
});

describe('Poller', () => {
  it('never overlaps its runs and schedules nothing after a stop', async () => {
    let release!: () => void;
    const task = vi.fn(() => new Promise<void>((resolve) => (release = resolve)));
    const poller = new Poller(task, () => 1000);
    poller.start();
    void poller.runNow();
    expect(task).toHaveBeenCalledTimes(1);
    poller.stop();
    release();
    await vi.advanceTimersByTimeAsync(5000);
    expect(task).toHaveBeenCalledTimes(1);
  });
});

describe('PipelineList and PullRequestList', () => {
  it('backs off after rate limits and returns to the normal delays after one success', async () => {
    let refuse = true;
    const { runs, count } = setUp({ recent_pipelines: () => (refuse ? limited() : [run('1', 'inProgress')]) });
    const list = runs(new TimedCache(0));
    list.start();
    await vi.advanceTimersByTimeAsync(0);
    const waits: number[] = [];
    for (let i = 0; i < 5; i += 1) {
      const before = count('recent_pipelines');
      let waited = 0;
      while (count('recent_pipelines') === before) {
        await vi.advanceTimersByTimeAsync(1000);
        waited += 1000;
      }
      waits.push(waited / 1000);
    }
    expect(waits).toEqual([120, 240, 480, 900, 900]);
    expect(list.failure).not.toBeNull();
    refuse = false;
    await vi.advanceTimersByTimeAsync(900_000);
    expect(list.failure).toBeNull();
    const before = count('recent_pipelines');
    await vi.advanceTimersByTimeAsync(30_000);
    expect(count('recent_pipelines')).toBe(before + 1);
    list.dispose();
  });

  it('uses 60 s while a pull request builds and 120 s otherwise, and keeps rows on a failed refresh', async () => {
    let answer: () => unknown = () => [pull(1, { build: 'inProgress' })];
    const { pulls, count } = setUp({ pull_requests: () => answer() });
    const list = pulls(new TimedCache(0));
    list.start();
    await vi.advanceTimersByTimeAsync(59_000);
    expect(count('pull_requests')).toBe(1);
    answer = () => { throw { code: 'network', message: 'hors ligne' }; };
    await vi.advanceTimersByTimeAsync(1000);
    expect(count('pull_requests')).toBe(2);
    expect(list.failure).not.toBeNull();
    expect(list.pulls.map((p) => p.id)).toEqual([1]);
    list.dispose();
  });

  it('serves a reopened repository from the 30 s cache without a request', async () => {
    const { pulls, runs, count } = setUp({ pull_requests: () => [pull(3)], recent_pipelines: () => [run('5', 'successful')] });
    const pullCache = new TimedCache<PullRequest[]>(30_000);
    const runCache = new TimedCache<Pipeline[]>(30_000);
    const first = [pulls(pullCache), runs(runCache)];
    first.forEach((list) => list.start());
    await vi.advanceTimersByTimeAsync(0);
    first.forEach((list) => list.dispose());
    await vi.advanceTimersByTimeAsync(20_000);
    const again = pulls(pullCache);
    const againRuns = runs(runCache);
    again.start();
    againRuns.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(again.loaded && again.pulls.map((p) => p.id)).toEqual([3]);
    expect(againRuns.pipelines.map((r) => r.id)).toEqual(['5']);
    expect([count('pull_requests'), count('recent_pipelines')]).toEqual([1, 1]);
  });

  it('stops following a run once its detail is finished, and re-reads it when selected again', async () => {
    let state: PipelineState = 'inProgress';
    const { runs, count } = setUp({
      recent_pipelines: () => [run('7', 'inProgress')],
      pipeline_detail: () => run('7', state, { durationSeconds: 40 }),
    });
    const list = runs();
    list.start();
    await vi.advanceTimersByTimeAsync(0);
    list.select('7');
    await vi.advanceTimersByTimeAsync(15_000);
    expect(count('pipeline_detail')).toBe(2);
    state = 'successful';
    await vi.advanceTimersByTimeAsync(15_000);
    expect(list.pipelines[0]).toMatchObject({ state: 'successful', durationSeconds: 40 });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(count('pipeline_detail')).toBe(3);
    list.select('7');
    await vi.advanceTimersByTimeAsync(0);
    expect(count('pipeline_detail')).toBe(4);
    list.dispose();
  });

  it('pauses both lists while hidden and reads both at once when shown again', async () => {
    const { pulls, runs, count } = setUp({ pull_requests: () => [], recent_pipelines: () => [] });
    const lists = [pulls(new TimedCache(0)), runs(new TimedCache(0))];
    lists.forEach((list) => list.start());
    await vi.advanceTimersByTimeAsync(0);
    lists.forEach((list) => list.pause());
    await vi.advanceTimersByTimeAsync(600_000);
    expect([count('pull_requests'), count('recent_pipelines')]).toEqual([1, 1]);
    lists.forEach((list) => list.resume());
    await vi.advanceTimersByTimeAsync(0);
    expect([count('pull_requests'), count('recent_pipelines')]).toEqual([2, 2]);
    lists.forEach((list) => list.dispose());
  });

  it('merges follow-ups into the known run, and falls back to a full read when the statuses leave it', async () => {
    const runUrl = (id: string) => `https://github.example/halvorne/tarn/actions/runs/${id}`;
    let statuses = [status('ci', 'inProgress', runUrl('40'))];
    const { pulls, bridge, count } = setUp({
      pull_requests: () => [pull(9)],
      pull_request_builds: () => ({ statuses, pipeline: run('40', 'inProgress'), overall: 'inProgress' }),
      pull_request_statuses: () => statuses,
      pipeline_steps: () => [{ name: 'test', state: 'successful', durationSeconds: 12 }],
    });
    const list = pulls();
    list.start();
    await vi.advanceTimersByTimeAsync(0);
    list.select(9);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(count('pull_request_builds')).toBe(1);
    expect(list.builds?.pipeline?.steps.map((s) => s.name)).toEqual(['test']);
    expect(list.pulls[0].build).toBe('inProgress');
    statuses = [status('ci', 'inProgress', runUrl('41'))];
    await vi.advanceTimersByTimeAsync(15_000);
    expect(count('pull_request_builds')).toBe(2);
    expect(bridge.calls.at(-1)).toMatchObject({ name: 'pull_request_builds', args: { pullRequest: 9, branch: 'feature-9' } });
    list.dispose();
  });

  it('drops answers that arrive after a dispose or a newer selection', async () => {
    const pending: Array<(value: unknown) => void> = [];
    const later = () => new Promise((resolve) => pending.push(resolve));
    const { pulls, runs } = setUp({ pull_requests: later, recent_pipelines: () => [run('1', 'inProgress'), run('2', 'inProgress')], pipeline_detail: later });
    const list = pulls();
    list.start();
    list.dispose();
    pending.shift()!([pull(1)]);
    await vi.advanceTimersByTimeAsync(0);
    expect(list.pulls).toEqual([]);

    const runList = runs();
    runList.start();
    await vi.advanceTimersByTimeAsync(0);
    runList.select('1');
    runList.select('2');
    await vi.advanceTimersByTimeAsync(0);
    pending.shift()!(run('1', 'failed'));
    await vi.advanceTimersByTimeAsync(0);
    expect(runList.detail).toBeNull();
    pending.shift()!(run('2', 'successful'));
    await vi.advanceTimersByTimeAsync(0);
    expect(runList.detail?.id).toBe('2');
    runList.dispose();
  });
});
