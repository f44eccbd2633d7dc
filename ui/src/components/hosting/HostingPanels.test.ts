import { cleanup, fireEvent, render, screen, within } from '@testing-library/svelte';
import { afterEach, describe, expect, it } from 'vitest';
import type { Forge, ForgeLink } from '../../lib/gateways/types';
import { Backoff } from '../../lib/hosting/backoff';
import { PipelineList } from '../../lib/hosting/pipelineList.svelte';
import { PullRequestList } from '../../lib/hosting/pullRequestList.svelte';
import { hostingStoreForTests } from '../../lib/hosting/testStore';
import { pull, run } from '../../lib/hosting/testRecords';
import { TimedCache } from '../../lib/hosting/timedCache';
import type { CommitStatus } from '../../lib/hosting/types';
import PipelinePanel from './PipelinePanel.svelte';
import PipelineRows from './PipelineRows.svelte';
import PullRequestPanel from './PullRequestPanel.svelte';
import PullRequestRows from './PullRequestRows.svelte';

afterEach(cleanup);

const linkOf = (forge: Forge): ForgeLink => ({ forge, remote: 'origin', workspace: 'halvorne', slug: 'tarn', webUrl: '' });
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function lists(forge: Forge, answers: Parameters<typeof hostingStoreForTests>[0]) {
  const { store, bridge } = hostingStoreForTests(answers);
  const context = { gateway: store.gateway, link: linkOf(forge), backoff: new Backoff() };
  const pulls = new PullRequestList({ ...context, cache: new TimedCache(30_000) });
  const runs = new PipelineList({ ...context, cache: new TimedCache(30_000) });
  return { store, bridge, pulls, runs };
}

const status = (key: string, state: CommitStatus['state'], url: string | null = null): CommitStatus => ({
  key, name: key, state, description: 'Vérification', url, updatedAt: null,
});

describe('hosting sections and panels', () => {
  it('speaks of merge requests and jobs on GitLab', async () => {
    const { store, pulls, runs } = lists('gitlab', {
      pull_requests: () => [],
      recent_pipelines: () => [run('42', 'inProgress', { branch: null })],
      pipeline_detail: () => run('42', 'inProgress', { branch: null }),
    });
    render(PullRequestRows, { list: pulls, onselect: () => {} });
    expect(screen.getByText('Chargement…')).toBeTruthy();
    pulls.start();
    runs.start();
    await settle();
    expect(screen.getByText('Aucune merge request ouverte.')).toBeTruthy();
    pulls.created(pull(7));
    await settle();
    expect(screen.getByText('!7 · feature-7')).toBeTruthy();

    render(PipelineRows, { list: runs, onselect: (id: string) => runs.select(id) });
    render(PipelinePanel, { run: runs.pipelines[0], list: runs, store, width: 320, onclose: () => {}, onopenpullrequest: () => {} });
    expect(screen.getByRole('status', { name: 'Chargement des jobs' })).toBeTruthy();
    await fireEvent.click(screen.getByTitle('Pipeline #42 sur Pipeline #42'));
    await settle();
    expect(screen.getByText('Aucun job pour l’instant.')).toBeTruthy();
    pulls.dispose();
    runs.dispose();
  });

  it('shows Bitbucket steps with their progress', async () => {
    const steps = [
      { name: 'build', state: 'successful' as const, durationSeconds: 65 },
      { name: 'test', state: 'inProgress' as const, durationSeconds: null },
    ];
    const { store, runs } = lists('bitbucket', {
      recent_pipelines: () => [run('3', 'inProgress'), run('4', 'successful')],
      pipeline_detail: ({ pipeline }) => run(String(pipeline), pipeline === '3' ? 'inProgress' : 'successful', pipeline === '3' ? { steps } : {}),
    });
    runs.start();
    await settle();
    runs.select('4');
    const view = render(PipelinePanel, { run: runs.pipelines[1], list: runs, store, width: 320, onclose: () => {}, onopenpullrequest: () => {} });
    await settle();
    expect(screen.getByText('Étapes')).toBeTruthy();
    expect(screen.getByText('Aucune étape pour l’instant.')).toBeTruthy();
    runs.select('3');
    await view.rerender({ run: runs.pipelines[0] });
    await settle();
    const bar = screen.getByRole('progressbar', { name: 'Étapes terminées' });
    expect([bar.getAttribute('aria-valuenow'), bar.getAttribute('aria-valuemax')]).toEqual(['1', '2']);
    expect(screen.getByText('1 min 5 s')).toBeTruthy();
    expect(screen.getByText('—')).toBeTruthy();
    runs.dispose();
  });

  it('summarises a pull request’s builds and reviewers, with the run’s steps under its status', async () => {
    const runUrl = 'https://github.example/halvorne/tarn/actions/runs/50?pr=1';
    const { store, bridge, pulls } = lists('github', {
      pull_requests: () => [pull(1, { reviewers: [{ name: 'Bo Lind', approved: false }, { name: 'Cy', approved: false }] })],
      pull_request_builds: () => ({
        statuses: [status('lint', 'failed', 'https://github.example/lint'), status('ci', 'inProgress', runUrl), status('doc', 'successful')],
        pipeline: run('50', 'inProgress', { steps: [{ name: 'compile', state: 'successful', durationSeconds: 12 }] }),
        overall: 'failed',
      }),
    });
    pulls.start();
    await settle();
    pulls.select(1);
    render(PullRequestPanel, {
      pull: pulls.pulls[0], list: pulls, store, width: 320, currentBranch: 'feature-1', busy: false, watched: true,
      onclose: () => {}, oncheckout: () => {}, ontogglewatch: () => {},
    });
    await settle();
    const panel = screen.getByRole('complementary', { name: 'Détails de la pull request' });
    expect(within(panel).getByText('1 build en échec sur 3')).toBeTruthy();
    expect(within(panel).getByText('0 approbation sur 2')).toBeTruthy();
    expect(within(panel).getByText('Vous serez prévenu quand les 3 builds seront terminés.')).toBeTruthy();
    expect(within(panel).getAllByText('compile')).toHaveLength(1);
    expect((within(panel).getByRole('button', { name: 'Branche actuelle' }) as HTMLButtonElement).disabled).toBe(true);
    await fireEvent.click(within(panel).getByTitle('Ouvrir lint'));
    await settle();
    expect(bridge.calls.some((call) => call.name === 'shell:opener.open')).toBe(true);
    expect(panel.textContent).toContain('BL');
    pulls.dispose();
  });

  it('refuses to open a service address that is not secure', async () => {
    const { store, bridge, pulls } = lists('github', {
      pull_requests: () => [pull(2, { url: 'javascript:alert(1)' })],
      pull_request_builds: () => ({ statuses: [], pipeline: null, overall: null }),
    });
    pulls.start();
    await settle();
    pulls.select(2);
    render(PullRequestPanel, {
      pull: pulls.pulls[0], list: pulls, store, width: 320, currentBranch: null, busy: false, watched: null,
      onclose: () => {}, oncheckout: () => {}, ontogglewatch: () => {},
    });
    await settle();
    expect(screen.getByText('Aucun build pour cette pull request.')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Ouvrir dans GitHub ↗' }));
    await settle();
    expect(screen.getByText('Le navigateur n’a pas pu ouvrir cette page.')).toBeTruthy();
    expect(bridge.calls.some((call) => call.name === 'shell:opener.open')).toBe(false);
    pulls.dispose();
  });
});
