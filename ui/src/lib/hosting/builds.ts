// Build rules shared by the hosting lists, the panels and the build notifier.
import type { ForgeLink } from '../gateways/types';
import type { CommitStatus, Pipeline, PipelineState, PullRequestBuilds } from './types';

export const isRunning = (state: PipelineState | null | undefined): boolean =>
  state === 'pending' || state === 'inProgress';

export const isFinished = (state: PipelineState | null | undefined): boolean =>
  state === 'successful' || state === 'failed' || state === 'stopped';

export function overallState(states: readonly PipelineState[]): PipelineState | null {
  if (states.length === 0) return null;
  if (states.includes('failed')) return 'failed';
  if (states.some(isRunning)) return 'inProgress';
  if (states.includes('stopped')) return 'stopped';
  return 'successful';
}

export function buildsOverall(builds: Pick<PullRequestBuilds, 'statuses' | 'pipeline'>): PipelineState | null {
  if (builds.statuses.length > 0) return overallState(builds.statuses.map((s) => s.state));
  return builds.pipeline ? builds.pipeline.state : null;
}

// The back end picks a status's run by the same markers, in the same order: both must agree.
const RUN_MARKERS = ['/pipelines/results/', '/-/pipelines/', '/actions/runs/', '/_build/results?'];
const UINT64_MAX = 18_446_744_073_709_551_615n;

export function runNumberInUrl(status: Pick<CommitStatus, 'url'>): bigint | null {
  const url = status.url ?? '';
  for (const marker of RUN_MARKERS) {
    const at = url.indexOf(marker);
    if (at < 0) continue;
    let rest = url.slice(at + marker.length);
    if (marker === '/_build/results?') {
      const id = rest.indexOf('buildId=');
      if (id < 0) return null;
      rest = rest.slice(id + 'buildId='.length);
    }
    const end = rest.search(/[/?&#]/u);
    const digits = end < 0 ? rest : rest.slice(0, end);
    if (!/^[0-9]+$/u.test(digits)) return null;
    const number = BigInt(digits);
    return number > UINT64_MAX ? null : number;
  }
  return null;
}

export function belongsToRun(status: Pick<CommitStatus, 'url'>, run: Pick<Pipeline, 'id' | 'buildNumber'>): boolean {
  const number = runNumberInUrl(status);
  if (number === null) return false;
  return number === BigInt(run.buildNumber) || String(number) === run.id;
}

type LinkParts = Pick<ForgeLink, 'forge' | 'remote' | 'workspace' | 'slug'>;

// The two lists of a repository are rebuilt when this changes.
export const linkIdentity = (link: LinkParts): string =>
  `${link.forge}:${link.remote}:${link.workspace}/${link.slug}`;

// Keys the shared list caches and the build notices.
export const linkKey = (link: Pick<ForgeLink, 'forge' | 'workspace' | 'slug'>): string =>
  link.forge === 'bitbucket' ? `${link.workspace}/${link.slug}` : `${link.forge}:${link.workspace}/${link.slug}`;

export const isRateLimited = (error: unknown): boolean =>
  typeof error === 'object' && error !== null && (error as { code?: unknown }).code === 'rateLimited';
