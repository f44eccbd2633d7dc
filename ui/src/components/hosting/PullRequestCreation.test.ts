import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { afterEach, beforeAll, expect, it, vi } from 'vitest';
import type { ForgeLink, RepositoryRefs } from '../../lib/gateways/types';
import { Backoff } from '../../lib/hosting/backoff';
import { PullRequestList } from '../../lib/hosting/pullRequestList.svelte';
import { hostingStoreForTests } from '../../lib/hosting/testStore';
import { pull } from '../../lib/hosting/testRecords';
import { TimedCache } from '../../lib/hosting/timedCache';
import type { ReferenceModel } from '../../lib/references/referenceModel.svelte';
import type { TransferController } from '../../lib/transfer/transferController.svelte';
import { stubAnimations } from '../../lib/testAnimations';
import PullRequestCreation from './PullRequestCreation.svelte';

beforeAll(stubAnimations);
afterEach(() => {
  cleanup();
  document.body.replaceChildren();
});

const link: ForgeLink = { forge: 'gitlab', remote: 'origin', workspace: 'equipe', slug: 'tarn', webUrl: '' };
const target = (name: string) => ({ name, target: 'a'.repeat(40), shortTarget: 'aaaaaaa' });

it('compares against the link’s remote, pushes through the transfers, and hands the new one to the list', async () => {
  const created = pull(12, { title: 'Connexion', sourceBranch: 'feature/x', destinationBranch: 'develop' });
  const { store, bridge } = hostingStoreForTests({ create_pull_request: () => created, default_reviewers: () => [] });
  const pulls = new PullRequestList({ gateway: store.gateway, link, backoff: new Backoff(), cache: new TimedCache(30_000) });
  const refs: RepositoryRefs = {
    local: [{ name: 'feature/x', target: 'b'.repeat(40), shortTarget: 'bbbbbbb', upstream: null, ahead: 0, behind: 0, isCurrent: true }],
    remotes: [
      { remote: 'fork', branches: [target('fork/main')] },
      { remote: 'origin', branches: [target('origin/HEAD'), target('origin/develop'), target('origin/main')] },
    ],
    tags: [],
    stashes: [],
  };
  const compareBranches = vi.fn(async () => ({ commits: [{ summary: 'Connexion', body: '' }], totalCommits: 1, changedFiles: 1 }));
  const sendBranch = vi.fn(async () => true);
  const oncreated = vi.fn();
  render(PullRequestCreation, {
    path: '/repo',
    pulls,
    store,
    references: { refs } as ReferenceModel,
    transfers: { sendBranch } as unknown as TransferController,
    history: { compareBranches },
    onclose: vi.fn(),
    oncreated,
  });

  const to = (await screen.findByLabelText('Vers')) as HTMLSelectElement;
  expect([...to.options].map((option) => option.value)).toEqual(['develop', 'main']);
  await waitFor(() => expect(compareBranches).toHaveBeenCalledWith('/repo', 'feature/x', 'origin/develop'));
  await fireEvent.click(await screen.findByRole('button', { name: 'Créer la merge request' }));

  await waitFor(() => expect(oncreated).toHaveBeenCalledWith(created));
  expect(sendBranch).toHaveBeenCalledWith('feature/x', 'origin');
  expect(bridge.calls.find((call) => call.name === 'create_pull_request')?.args).toMatchObject({
    forge: 'gitlab',
    workspace: 'equipe',
    slug: 'tarn',
  });
  expect(pulls.pulls).toEqual([created]);
});
