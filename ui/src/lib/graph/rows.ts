import type { GraphRefDto } from '../gateways/types';

const RANK: Record<GraphRefDto['kind'], number> = { local: 1, remote: 2, tag: 3 };

// The badge order of a row: the current branch first, then local branches, remote branches and
// tags, each group keeping the back end's order.
export function sortRowReferences(
  refs: GraphRefDto[],
  currentBranch: string | null,
): GraphRefDto[] {
  const rank = (ref: GraphRefDto) =>
    ref.kind === 'local' && ref.name === currentBranch ? 0 : RANK[ref.kind];
  return refs
    .map((ref, index) => ({ ref, index }))
    .sort((a, b) => rank(a.ref) - rank(b.ref) || a.index - b.index)
    .map(({ ref }) => ref);
}

const count = new Intl.NumberFormat('fr-FR');

export function formatCount(n: number): string {
  return count.format(n);
}

export function commitCounter(rows: number): string {
  return `${count.format(rows)} ${rows <= 1 ? 'commit' : 'commits'}`;
}

export function linkedBranchCounter(linked: number): string {
  return `${count.format(linked)} ${linked <= 1 ? 'branche liée' : 'branches liées'}`;
}
