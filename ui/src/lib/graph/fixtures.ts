import type { GraphRowDto, GraphSummaryDto } from '../gateways/types';

// Small records for tests; fields not given are those of a plain commit on lane 0.
export function makeRow(index: number, extra: Partial<GraphRowDto> = {}): GraphRowDto {
  const id = index.toString(16).padStart(40, '0');
  return {
    id,
    shortId: id.slice(0, 7),
    message: `commit ${index}`,
    author: 'Ada Lovelace',
    timestamp: 1_700_000_000 - index * 60,
    references: [],
    isHead: index === 0,
    lane: 0,
    color: 0,
    through: [],
    into: index === 0 ? [] : [{ lane: 0, color: 0 }],
    out: [{ lane: 0, color: 0 }],
    links: [],
    ...extra,
  };
}

export function makeSummary(extra: Partial<GraphSummaryDto> = {}): GraphSummaryDto {
  return {
    version: '1',
    rowCount: 1000,
    laneCount: 1,
    linkedBranchCount: 0,
    branches: [
      { name: 'main', kind: 'local' },
      { name: 'origin/main', kind: 'remote' },
    ],
    currentBranch: 'main',
    defaultBranch: 'main',
    ...extra,
  };
}

// A promise settled from outside, to decide the order in which answers arrive.
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
