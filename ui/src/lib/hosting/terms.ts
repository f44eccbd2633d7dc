// The words each service uses for its requests, runs and builds, and the texts built on them.
import type { Forge } from '../gateways/types';
import type { CommitStatus, Pipeline, PipelineState } from './types';

export interface ForgeTerms {
  service: string;
  request: string;
  requests: string;
  Request: string;
  Requests: string;
  short: string;
  sign: string;
  Pipelines: string;
  Steps: string;
  Builds: string;
  project: string;
}

const pullRequest = {
  request: 'pull request',
  requests: 'pull requests',
  Request: 'Pull request',
  Requests: 'Pull requests',
  short: 'PR',
};

export const forgeTerms: Record<Forge, ForgeTerms> = {
  bitbucket: { service: 'Bitbucket', ...pullRequest, sign: '#', Pipelines: 'Pipelines', Steps: 'Étapes', Builds: 'Builds', project: 'dépôt' },
  gitlab: {
    service: 'GitLab',
    request: 'merge request',
    requests: 'merge requests',
    Request: 'Merge request',
    Requests: 'Merge requests',
    short: 'MR',
    sign: '!',
    Pipelines: 'Pipelines',
    Steps: 'Jobs',
    Builds: 'Builds',
    project: 'projet',
  },
  github: { service: 'GitHub', ...pullRequest, sign: '#', Pipelines: 'Actions', Steps: 'Jobs', Builds: 'Checks', project: 'dépôt' },
  azure: { service: 'Azure Repos', ...pullRequest, sign: '!', Pipelines: 'Pipelines', Steps: 'Jobs', Builds: 'Stratégies', project: 'dépôt' },
};

// First letters of the first and the last word.
export function nameInitials(name: string): string {
  const words = name.trim().split(/\s+/u).filter((word) => word.length > 0);
  if (words.length === 0) return '';
  const first = (word: string) => String.fromCodePoint(word.codePointAt(0)!);
  const letters = words.length === 1 ? first(words[0]) : first(words[0]) + first(words[words.length - 1]);
  return letters.toUpperCase();
}

export const requestLabel = (forge: Forge, number: number): string => `${forgeTerms[forge].sign}${number}`;

export function serviceList(forges: readonly Forge[], conjunction = 'et'): string {
  const names = forges.map((forge) => forgeTerms[forge].service);
  if (names.length <= 1) return names.join('');
  return `${names.slice(0, -1).join(', ')} ${conjunction} ${names[names.length - 1]}`;
}

export const STATE_WORDS: Record<PipelineState, string> = {
  pending: 'En attente',
  inProgress: 'En cours',
  successful: 'Réussi',
  failed: 'Échec',
  stopped: 'Arrêté',
};

export const runNumberLabel = (run: Pick<Pipeline, 'displayNumber' | 'buildNumber'>): string =>
  run.displayNumber ?? `#${run.buildNumber}`;

export const runTitle = (run: Pick<Pipeline, 'name' | 'displayNumber' | 'buildNumber'>): string =>
  `${run.name ?? 'Pipeline'} ${runNumberLabel(run)}`;

export function formatDuration(seconds: number): string {
  const total = Math.max(0, Math.round(seconds));
  if (total < 60) return `${total} s`;
  if (total < 3600) {
    const minutes = Math.floor(total / 60);
    const rest = total % 60;
    return rest === 0 ? `${minutes} min` : `${minutes} min ${rest} s`;
  }
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  return `${hours} h ${String(minutes).padStart(2, '0')} min`;
}

export function statusSummary(statuses: readonly Pick<CommitStatus, 'state'>[]): string {
  const total = statuses.length;
  const count = (test: (state: PipelineState) => boolean) => statuses.filter((s) => test(s.state)).length;
  const failed = count((state) => state === 'failed');
  if (failed > 0) return `${failed} ${failed === 1 ? 'build en échec' : 'builds en échec'} sur ${total}`;
  const running = count((state) => state === 'pending' || state === 'inProgress');
  if (running > 0) return `${running} ${running === 1 ? 'build en cours' : 'builds en cours'} sur ${total}`;
  const done = count((state) => state === 'successful');
  return `${done} ${done <= 1 ? 'build réussi' : 'builds réussis'} sur ${total}`;
}

export function approvalSummary(reviewers: readonly { approved: boolean }[]): string {
  const approved = reviewers.filter((reviewer) => reviewer.approved).length;
  return `${approved} ${approved <= 1 ? 'approbation' : 'approbations'} sur ${reviewers.length}`;
}
