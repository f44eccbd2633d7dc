import { describe, expect, it } from 'vitest';
import {
  branchProblem,
  comparisonSummary,
  defaultDestination,
  filterPeople,
  proposeDescription,
  proposeTitle,
  personInitials,
  pullRequestFailureText,
  pushFailureText,
  pushNotice,
  pushState,
  readableBranchName,
  remoteBranchNames,
  type BranchComparison,
} from './pullRequestProposals';

const comparison = (summaries: string[], total = summaries.length, files = 3): BranchComparison => ({
  commits: summaries.map((summary) => ({ summary, body: '' })),
  totalCommits: total,
  changedFiles: files,
});

describe('defaultDestination', () => {
  it.each([
    ['release/2.0', ['develop', 'main'], 'main'],
    ['hotfix/1', ['develop', 'master'], 'master'],
    ['feature/x', ['develop', 'main'], 'develop'],
    ['feature/x', ['main', 'master'], 'main'],
    ['develop', ['develop', 'main'], 'main'],
    ['feature/x', ['next', 'stable'], 'next'],
    ['feature/x', ['feature/x'], null],
    ['feature/x', [], null],
    ['releases/2.0', ['develop', 'main'], 'develop'],
  ])('%s among %j → %s', (source, names, wanted) => {
    expect(defaultDestination(source, names)).toBe(wanted);
  });
});

describe('proposeTitle', () => {
  it('prefers the issue, then a single commit, then the branch name with its key', () => {
    const branch = 'feature/abc-12-login-form';
    expect(proposeTitle(branch, ['ABC-12'], null, null)).toBe('ABC-12 Abc 12 login form');
    expect(proposeTitle(branch, ['ABC-12'], { key: 'ABC-12', summary: 'Connexion' }, null)).toBe(
      'ABC-12 Connexion',
    );
    expect(proposeTitle('feature/x', [], null, comparison(['  Fix the login  ']))).toBe('  Fix the login  ');
    expect(proposeTitle('feature/x', [], null, comparison(['Fix'], 2))).toBe('X');
    expect(proposeTitle('feature/x', [], null, comparison(['a', 'b']))).toBe('X');
  });

  it('keeps 255 UTF-16 units, never half a character', () => {
    expect(proposeTitle('b', [], null, comparison(['a'.repeat(300)]))).toHaveLength(255);
    const emoji = `${'a'.repeat(254)}😀`;
    expect(proposeTitle('b', [], null, comparison([emoji]))).toBe('a'.repeat(254));
  });
});

describe('readableBranchName', () => {
  it.each([
    ['feature/ABC-12-login_form', ['ABC-12'], 'Login form'],
    ['feature/ABC-12', ['ABC-12'], 'ABC 12'],
    ['fix/--__', [], 'fix/--__'],
    ['éclair  rapide', [], 'Éclair rapide'],
    ['feature/ABC-12-x', [], 'ABC 12 x'],
  ])('%s → %s', (branch, keys, wanted) => {
    expect(readableBranchName(branch, keys)).toBe(wanted);
  });
});

describe('proposeDescription', () => {
  it('lists at most 50 commits and counts the rest', () => {
    const summaries = Array.from({ length: 50 }, (_, i) => `Commit ${i + 1}`);
    const lines = proposeDescription(comparison(summaries, 60), []).split('\n');
    expect(lines).toHaveLength(51);
    expect(lines[0]).toBe('- Commit 1');
    expect(lines[50]).toBe('- … et 10 autres commits');
    expect(proposeDescription(comparison(['a'], 2), [])).toBe('- a\n- … et 1 autre commit');
  });

  it('strips the keys from the commits and names them at the end', () => {
    expect(proposeDescription(comparison(['ABC-12: Fix', 'WEB-3 Style']), ['ABC-12'])).toBe(
      '- Fix\n- WEB-3 Style\n\nTicket : ABC-12',
    );
    expect(proposeDescription(null, ['ABC-12', 'WEB-3'])).toBe('Tickets : ABC-12, WEB-3');
    expect(proposeDescription(comparison([], 4), [])).toBe('');
    expect(proposeDescription(null, [])).toBe('');
  });
});

describe('pullRequestFailureText', () => {
  it('gives the service’s own text for a refusal and the common text otherwise', () => {
    expect(pullRequestFailureText({ code: 'forbidden', message: 'x' }, 'gitlab')).toBe(
      'Votre compte GitLab ne peut pas créer de merge request dans ce projet : il faut au moins le rôle Developer, et l’accès « api ».',
    );
    expect(pullRequestFailureText({ code: 'forbidden', message: 'x' }, 'bitbucket')).toMatch(/^Ce jeton ne permet/u);
    expect(pullRequestFailureText({ code: 'invalidReference', message: 'x' }, 'github')).toBe(
      'Cette référence n’a pas la forme attendue.',
    );
    expect(pullRequestFailureText('pullRequest : texte attendu', 'azure')).toBe('Une erreur inattendue est survenue.');
  });
});

describe('filterPeople', () => {
  const people = [
    { id: '1', name: 'Zoé Martin' },
    { id: '2', name: 'ZOE Durand' },
    { id: '3', name: 'Anne' },
  ];
  it('matches without accents or letter case, and lists everyone for an empty query', () => {
    expect(filterPeople(people, '  zoe ').map((p) => p.id)).toEqual(['1', '2']);
    expect(filterPeople(people, 'É').map((p) => p.id)).toEqual(['1', '2', '3']);
    expect(filterPeople(people, '')).toEqual(people);
    expect(filterPeople(people, 'Bob')).toEqual([]);
  });
});

describe('push state and texts', () => {
  const branch = { name: 'feature/x', isCurrent: true, upstream: null, ahead: 0 };
  it('asks to publish a branch without upstream, or to send what the upstream lacks', () => {
    expect(pushState(undefined, 'origin')).toEqual({ kind: 'none' });
    expect(pushState(branch, 'origin')).toEqual({ kind: 'publish' });
    expect(pushState({ ...branch, upstream: 'fork/feature/x', ahead: 2 }, 'origin')).toEqual({ kind: 'publish' });
    expect(pushState({ ...branch, upstream: 'origin/feature/x', ahead: 2 }, 'origin')).toEqual({
      kind: 'commits',
      count: 2,
    });
    expect(pushState({ ...branch, upstream: 'origin/feature/x' }, 'origin')).toEqual({ kind: 'none' });
    expect(pushNotice({ kind: 'publish' }, 'GitLab')).toBe(
      'Cette branche n’est pas encore sur GitLab : elle sera envoyée (push) avant la création.',
    );
    expect(pushNotice({ kind: 'commits', count: 1 }, 'GitHub')).toBe(
      '1 commit n’est pas encore sur GitHub : la branche sera envoyée (push) avant la création.',
    );
    expect(pushNotice({ kind: 'commits', count: 3 }, 'GitHub')).toBe(
      '3 commits ne sont pas encore sur GitHub : la branche sera envoyée (push) avant la création.',
    );
    expect(pushNotice({ kind: 'none' }, 'GitHub')).toBeNull();
  });

  it('names the branch problem before the comparison’s numbers', () => {
    expect(branchProblem('', 'main', null)).toBe('Choisissez les deux branches.');
    expect(branchProblem('main', 'main', null)).toBe('Les deux branches doivent être différentes.');
    expect(branchProblem('x', 'main', comparison([], 0))).toBe('« x » n’apporte aucun commit à « main ».');
    expect(branchProblem('x', 'main', comparison(['a']))).toBeNull();
    expect(comparisonSummary(comparison(['a'], 1, 1))).toBe('1 commit · 1 fichier modifié');
    expect(comparisonSummary(comparison([], 12, 0))).toBe('12 commits · 0 fichier modifié');
  });
});

describe('the dialog’s small texts', () => {
  it.each([
    ['Zoé Martin Durand', 'ZD'],
    ['ann.lee', 'AL'],
    ['  bo  ', 'B'],
    ['(équipe) — web', 'ÉW'],
    ['straße', 'S'],
    ['', ''],
  ])('gives %j the initials %j', (name, initials) => {
    expect(personInitials(name)).toBe(initials);
  });

  it('names the target branches without the remote, its HEAD or other remotes', () => {
    const ref = (name: string) => ({ name, target: 'a'.repeat(40), shortTarget: 'aaaaaaa' });
    const groups = [
      { remote: 'upstream', branches: [ref('upstream/main')] },
      { remote: 'origin', branches: [ref('origin/HEAD'), ref('origin/develop'), ref('origin/release/2.0')] },
    ];
    expect(remoteBranchNames(groups, 'origin')).toEqual(['develop', 'release/2.0']);
    expect(remoteBranchNames(groups, 'fork')).toEqual([]);
  });

  it('words the push failure for the service', () => {
    expect(pushFailureText('gitlab')).toBe('La branche n’a pas pu être envoyée : la merge request n’a pas été créée.');
    expect(pushFailureText('azure')).toBe('La branche n’a pas pu être envoyée : la pull request n’a pas été créée.');
  });
});
