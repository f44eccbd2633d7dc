// Small records of the hosting commands, for tests.
import type { Pipeline, PipelineState, PullRequest } from './types';

export const run = (id: string, state: PipelineState, extra: Partial<Pipeline> = {}): Pipeline => ({
  id, buildNumber: Number(id), name: null, displayNumber: null, pullRequest: null, state, branch: 'main',
  createdAt: null, durationSeconds: null, url: `https://github.example/halvorne/tarn/actions/runs/${id}`, steps: [], ...extra,
});
export const pull = (id: number, extra: Partial<PullRequest> = {}): PullRequest => ({
  id, title: `Demande ${id}`, sourceBranch: `feature-${id}`, destinationBranch: 'main', author: 'Ann',
  createdAt: null, url: `https://github.example/halvorne/tarn/pull/${id}`, reviewers: [], build: null, ...extra,
});
