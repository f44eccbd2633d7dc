// What the pull-request dialog proposes and says, as pure functions of what it was given.

import { commandErrorText, isCommandError } from '../errors';
import type { Forge, RemoteGroupDto } from '../gateways/types';
import { normalizeLabel } from '../palette';
import { stripIssueKeys } from './issueKeys';
import { forgeTerms, nameInitials } from './terms';
import type { JiraIssue, Member } from './types';

// What a source branch brings to the target (the first 50 commits, merges left out).
export interface BranchComparison {
  commits: { summary: string; body: string }[];
  totalCommits: number;
  changedFiles: number;
}

// The loaded issue as far as the proposals read it.
export type IssueSummary = Pick<JiraIssue, 'key' | 'summary'>;

export const TITLE_LIMIT = 255;

// Releases and hotfixes go back to the stable line; everything else to the integration line.
export function defaultDestination(source: string, names: readonly string[]): string | null {
  const preferred = /^(hotfix|release)\//u.test(source)
    ? ['main', 'master', 'develop']
    : ['develop', 'main', 'master'];
  const others = names.filter((name) => name !== source);
  return preferred.find((name) => others.includes(name)) ?? others[0] ?? null;
}

// The first `limit` UTF-16 units, one fewer rather than half of a surrogate pair.
function cutUnits(text: string, limit: number): string {
  if (text.length <= limit) return text;
  const last = text.charCodeAt(limit - 1);
  return text.slice(0, last >= 0xd800 && last <= 0xdbff ? limit - 1 : limit);
}

// The last piece of a branch name as words: "feature/abc-12-login_form" → "Abc 12 login form".
export function readableBranchName(branch: string, keys: readonly string[]): string {
  const last = branch.slice(branch.lastIndexOf('/') + 1);
  const words = stripIssueKeys(last, keys).replace(/[-_\s]+/gu, ' ').trim();
  if (words === '') return branch;
  const first = String.fromCodePoint(words.codePointAt(0)!);
  return first.toUpperCase() + words.slice(first.length);
}

export function proposeTitle(
  source: string,
  keys: readonly string[],
  issue: IssueSummary | null,
  comparison: BranchComparison | null,
): string {
  let title: string;
  if (issue !== null) {
    title = `${issue.key} ${issue.summary}`;
  } else if (comparison !== null && comparison.totalCommits === 1 && comparison.commits.length === 1) {
    title = comparison.commits[0].summary;
  } else {
    const readable = readableBranchName(source, keys);
    title = keys.length > 0 ? `${keys[0]} ${readable}` : readable;
  }
  return cutUnits(title, TITLE_LIMIT);
}

export function proposeDescription(comparison: BranchComparison | null, keys: readonly string[]): string {
  const lines = (comparison?.commits ?? []).slice(0, 50).map((commit) => `- ${stripIssueKeys(commit.summary, keys)}`);
  const rest = lines.length > 0 ? comparison!.totalCommits - lines.length : 0;
  if (rest > 0) lines.push(`- … et ${rest} ${rest === 1 ? 'autre commit' : 'autres commits'}`);
  if (keys.length > 0) {
    if (lines.length > 0) lines.push('');
    lines.push(`${keys.length > 1 ? 'Tickets' : 'Ticket'} : ${keys.join(', ')}`);
  }
  return lines.join('\n');
}

// A refusal names what the service wants of the account, since each service asks for
// something else.
const FORBIDDEN_TEXTS: Record<Forge, string> = {
  gitlab:
    'Votre compte GitLab ne peut pas créer de merge request dans ce projet : il faut au moins le rôle Developer, et l’accès « api ».',
  github:
    'Votre compte GitHub ne peut pas créer de pull request dans ce dépôt : il faut pouvoir y écrire, l’accès « repo », et l’accord de l’organisation pour Tarnbeck.',
  azure:
    'Votre compte Azure DevOps ne peut pas créer de pull request dans ce dépôt : il faut le droit « Contribuer aux pull requests », et un jeton avec l’accès « Code (lecture et écriture) ».',
  bitbucket:
    'Ce jeton ne permet pas de créer de pull request : créez-en un avec la permission d’écrire les pull requests, puis reconnectez Bitbucket dans les paramètres.',
};

export function pullRequestFailureText(error: unknown, forge: Forge): string {
  if (isCommandError(error) && error.code === 'forbidden') return FORBIDDEN_TEXTS[forge];
  return commandErrorText(error);
}

// People whose name contains the query, accents and letter case aside.
export function filterPeople<T extends Member>(people: readonly T[], query: string): T[] {
  const wanted = normalizeLabel(query.trim());
  if (wanted === '') return [...people];
  return people.filter((person) => normalizeLabel(person.name).includes(wanted));
}

// A local branch as the references store lists it.
export interface LocalBranch {
  name: string;
  isCurrent: boolean;
  upstream: string | null;
  ahead: number;
}

export type PushState = { kind: 'none' } | { kind: 'commits'; count: number } | { kind: 'publish' };

// Whether the service still lacks the branch, or some of its commits, before it can be asked
// for the pull request.
export function pushState(branch: LocalBranch | undefined, remote: string): PushState {
  if (branch === undefined) return { kind: 'none' };
  if (branch.upstream === `${remote}/${branch.name}`) {
    return branch.ahead > 0 ? { kind: 'commits', count: branch.ahead } : { kind: 'none' };
  }
  return { kind: 'publish' };
}

export function pushNotice(push: PushState, service: string): string | null {
  const tail = ' : la branche sera envoyée (push) avant la création.';
  switch (push.kind) {
    case 'none':
      return null;
    case 'publish':
      return `Cette branche n’est pas encore sur ${service} : elle sera envoyée (push) avant la création.`;
    case 'commits':
      return push.count === 1
        ? `1 commit n’est pas encore sur ${service}${tail}`
        : `${push.count} commits ne sont pas encore sur ${service}${tail}`;
  }
}

export function branchProblem(
  source: string,
  destination: string,
  comparison: BranchComparison | null,
): string | null {
  if (source === '' || destination === '') return 'Choisissez les deux branches.';
  if (source === destination) return 'Les deux branches doivent être différentes.';
  if (comparison !== null && comparison.totalCommits === 0) {
    return `« ${source} » n’apporte aucun commit à « ${destination} ».`;
  }
  return null;
}

export function comparisonSummary(comparison: BranchComparison): string {
  const { totalCommits: commits, changedFiles: files } = comparison;
  return `${commits} ${commits <= 1 ? 'commit' : 'commits'} · ${files} ${files <= 1 ? 'fichier modifié' : 'fichiers modifiés'}`;
}

export function pushFailureText(forge: Forge): string {
  return `La branche n’a pas pu être envoyée : la ${forgeTerms[forge].request} n’a pas été créée.`;
}

// A person's initials: punctuation and symbols split words as spaces do ("ann.lee" gives AL).
export function personInitials(name: string): string {
  const initials = nameInitials(name.replace(/[^\p{L}\p{N}\s]/gu, ' '));
  return Array.from(initials).slice(0, 2).join('');
}

// The branches of `remote` as the service names them: without the remote's prefix, and
// without its symbolic HEAD.
export function remoteBranchNames(groups: readonly RemoteGroupDto[], remote: string): string[] {
  const prefix = `${remote}/`;
  const group = groups.find((candidate) => candidate.remote === remote);
  return (group?.branches ?? [])
    .filter((branch) => branch.name.startsWith(prefix))
    .map((branch) => branch.name.slice(prefix.length))
    .filter((name) => name !== 'HEAD');
}
