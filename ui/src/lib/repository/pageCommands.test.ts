import { describe, expect, it } from 'vitest';
import { isEnabled } from '../commands.svelte';
import { pageCommands, type PageCommandHost } from './pageCommands';

type Flags = Partial<Record<'available' | 'hasCommits' | 'hasRemotes' | 'hasCurrentBranch' | 'transferBusy' | 'workingBusy', boolean>>;

function host(flags: Flags, word: string | null = null): PageCommandHost {
  const on = { available: true, hasCommits: true, hasRemotes: true, hasCurrentBranch: true, transferBusy: false, workingBusy: false, ...flags };
  const none = () => {};
  return {
    available: () => on.available,
    hasCommits: () => on.hasCommits,
    hasRemotes: () => on.hasRemotes,
    hasCurrentBranch: () => on.hasCurrentBranch,
    transferBusy: () => on.transferBusy,
    workingBusy: () => on.workingBusy,
    pullRequestWord: () => word,
    focusSearch: none,
    refresh: none,
    fetch: none,
    pull: none,
    push: none,
    createPullRequest: none,
    selectChanges: none,
    stageAll: none,
    unstageAll: none,
    togglePanel: none,
  };
}

const IDS = ['rechercher', 'relire', 'fetch', 'pull', 'push', 'pull-request', 'modifications', 'tout-indexer', 'tout-retirer', 'panneau-bas', 'panneau-droite'];
const enabledIds = (flags: Flags, word: string | null = 'merge request') =>
  pageCommands(host(flags, word), []).filter(isEnabled).map((command) => command.id);

describe('page commands', () => {
  it.each([
    ['everything at hand', {}, IDS],
    ['an unavailable repository', { available: false }, ['relire']],
    ['no remote', { hasRemotes: false }, IDS.filter((id) => !['fetch', 'pull', 'push'].includes(id))],
    ['a detached HEAD', { hasCurrentBranch: false }, IDS.filter((id) => !['pull', 'push'].includes(id))],
    ['a transfer running', { transferBusy: true }, IDS.filter((id) => !['fetch', 'pull', 'push'].includes(id))],
    ['the working tree busy', { workingBusy: true }, IDS.filter((id) => !id.startsWith('tout-'))],
    ['no commit yet', { hasCommits: false }, IDS.filter((id) => id !== 'pull-request')],
  ] as const)('with %s, enables what it can', (_, flags, ids) => {
    expect(enabledIds(flags)).toEqual(ids);
  });

  it('names a pull request in the service’s words, and needs the list to offer one', () => {
    expect(pageCommands(host({}, 'merge request'), []).find((c) => c.id === 'pull-request')?.label).toBe('Nouvelle merge request…');
    expect(enabledIds({}, null)).not.toContain('pull-request');
  });
});
