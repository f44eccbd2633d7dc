import { describe, expect, it } from 'vitest';
import { checkoutSource, type BranchRefs } from './checkoutSource';

function steps(before: BranchRefs, after: BranchRefs) {
  const done: string[] = [];
  let fetched = false;
  return {
    done,
    steps: {
      refs: async () => (fetched ? after : before),
      switchTo: async (name: string) => void done.push(`switch ${name}`),
      checkoutRemote: async (branch: string, remote: string) => void done.push(`track ${branch} ${remote}`),
      fetch: async () => void ((fetched = true), done.push('fetch')),
      fail: (text: string) => void done.push(text),
    },
  };
}

const refs = (local: string[], remote: string[]): BranchRefs => ({
  local: local.map((name) => ({ name, isCurrent: name === 'main' })),
  remotes: [{ remote: 'origin', branches: remote.map((name) => ({ name })) }],
});

describe('checkoutSource', () => {
  it.each([
    ['a local branch', refs(['main', 'topic'], []), refs([], []), ['switch topic']],
    ['the current branch', { local: [{ name: 'topic', isCurrent: true }], remotes: [] }, refs([], []), []],
    ['a branch on the remote', refs(['main'], ['origin/topic']), refs([], []), ['track origin/topic origin']],
    ['a branch seen after a fetch', refs(['main'], []), refs(['main'], ['origin/topic']), ['fetch', 'track origin/topic origin']],
    ['a missing branch', refs(['main'], []), refs(['main'], []), ['fetch', 'La branche topic est introuvable sur origin, même après un fetch.']],
  ])('checks out %s', async (_, before, after, expected) => {
    const { done, steps: s } = steps(before, after);
    await checkoutSource('topic', '', s);
    expect(done).toEqual(expected);
  });
});
