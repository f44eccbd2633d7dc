// Jira issue keys in commit messages, pull-request titles and branch names. One set of rules
// for the pull-request dialog, the issue panels and the graph rows, so they always agree.

// A project key of 2 to 10 characters, "-", a number of 1 to 9 digits without a leading zero;
// neither glued to a word before it nor to a letter or digit after it.
export const ISSUE_KEY_PATTERN = /(^|[^A-Za-z0-9_])([A-Za-z][A-Za-z0-9_]{1,9})-([1-9]\d{0,8})(?![A-Za-z0-9])/g;

// Every key of a known project in `text`, in order of appearance, without repeats. Strict
// mode (lenient false) takes only project keys already written in upper case, as people write
// them in prose; branch names are usually lower case, so they are read leniently.
export function issueKeysIn(text: string, projects: ReadonlySet<string>, lenient: boolean): string[] {
  const keys: string[] = [];
  for (const match of text.matchAll(ISSUE_KEY_PATTERN)) {
    const project = match[2].toUpperCase();
    if (!lenient && project !== match[2]) continue;
    if (!projects.has(project)) continue;
    const key = `${project}-${match[3]}`;
    if (!keys.includes(key)) keys.push(key);
  }
  return keys;
}

// The keys of a message (strict), then those of each name (lenient), without repeats.
export function issueKeysOf(message: string, names: readonly string[], projects: ReadonlySet<string>): string[] {
  const keys = issueKeysIn(message, projects, false);
  for (const name of names) {
    for (const key of issueKeysIn(name, projects, true)) if (!keys.includes(key)) keys.push(key);
  }
  return keys;
}

const LEADING_KEY = /^\s*[[(]?([A-Z][A-Z0-9_]{1,9}-[1-9]\d{0,8})[\])]?\s*[:,\-–—]?\s*/u;

// `text` without the given keys it starts with ("ABC-12: ", "[ABC-12] ", "(ABC-12) - "...),
// stopping short of leaving nothing but white space.
export function stripIssueKeys(text: string, keys: readonly string[]): string {
  let rest = text;
  for (;;) {
    const match = LEADING_KEY.exec(rest);
    if (match === null || !keys.includes(match[1])) return rest;
    const after = rest.slice(match[0].length);
    if (after.trim() === '') return rest;
    rest = after;
  }
}

// What the views read of the hosting store: keys show only while issue linking is on.
export interface IssueLinking {
  linking: boolean;
  projects: ReadonlySet<string>;
}

// A pull request's keys: its title strictly, then its source branch leniently.
export function pullRequestIssueKeys(
  pullRequest: { title: string; sourceBranch: string },
  store: IssueLinking,
): string[] {
  if (!store.linking) return [];
  return issueKeysOf(pullRequest.title, [pullRequest.sourceBranch], store.projects);
}

// A commit's keys: its message, then the branches pointing at it (tags name releases, not work).
export function commitIssueKeys(
  details: { subject: string; body: string },
  references: readonly { name: string; kind: string }[],
  store: IssueLinking,
): string[] {
  if (!store.linking) return [];
  const names = references.filter((reference) => reference.kind !== 'tag').map((reference) => reference.name);
  return issueKeysOf(`${details.subject}\n${details.body}`, names, store.projects);
}
