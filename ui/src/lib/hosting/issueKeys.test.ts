import { describe, expect, it } from 'vitest';
import { commitIssueKeys, issueKeysIn, issueKeysOf, pullRequestIssueKeys, stripIssueKeys } from './issueKeys';

const PROJECTS = new Set(['ABC', 'WEB']);

describe('issueKeysIn', () => {
  it('reads titles strictly and branch names leniently', () => {
    expect(issueKeysIn('ABC-12 fix web-7 login', PROJECTS, false)).toEqual(['ABC-12']);
    expect(issueKeysIn('feature/web-7-login', PROJECTS, true)).toEqual(['WEB-7']);
  });

  it.each([
    ['ABC-0', []],
    ['ABC-1234567890', []],
    ['ABC-12b', []],
    ['xABC-12', []],
    ['_ABC-12', []],
    ['ABC-012', []],
    ['(ABC-12)', ['ABC-12']],
    ['ABC-12.', ['ABC-12']],
    ['ABC-123456789', ['ABC-123456789']],
    ['ABC-12_x', ['ABC-12']],
    ['[WEB-3] ABC-12, ABC-12 et WEB-3', ['WEB-3', 'ABC-12']],
    ['ABC-1-WEB-2', ['ABC-1', 'WEB-2']],
    ['OPS-4 ABC-5', ['ABC-5']],
  ])('%s gives %j', (text, keys) => {
    expect(issueKeysIn(text, PROJECTS, false)).toEqual(keys);
  });

  it('never shows keys of projects the account cannot see', () => {
    expect(issueKeysIn('ops-4 OPS-4', PROJECTS, true)).toEqual([]);
  });
});

describe('issueKeysOf', () => {
  it('takes the message strictly, then each name leniently, without repeats', () => {
    expect(
      issueKeysOf('web-9 fix\n\nSee ABC-12', ['feature/abc-12-x', 'origin/web-9-y', 'v1.0'], PROJECTS),
    ).toEqual(['ABC-12', 'WEB-9']);
  });
});

describe('stripIssueKeys', () => {
  it.each([
    ['ABC-12: Fix login', ['ABC-12'], 'Fix login'],
    ['[ABC-12] (WEB-3) — Fix', ['ABC-12', 'WEB-3'], 'Fix'],
    ['ABC-12, WEB-3 - Fix', ['ABC-12', 'WEB-3'], 'Fix'],
    ['ABC-12 WEB-3 Fix', ['ABC-12'], 'WEB-3 Fix'],
    ['ABC-12', ['ABC-12'], 'ABC-12'],
    ['ABC-12:  ', ['ABC-12'], 'ABC-12:  '],
    ['abc-12 fix', ['ABC-12'], 'abc-12 fix'],
    ['Fix ABC-12', ['ABC-12'], 'Fix ABC-12'],
  ])('%s without %j is %j', (text, keys, stripped) => {
    expect(stripIssueKeys(text, keys)).toBe(stripped);
  });
});

describe('where the views look for keys', () => {
  const on = { linking: true, projects: PROJECTS };
  const off = { linking: false, projects: PROJECTS };
  const pullRequest = { title: 'ABC-12 fix web-7 login', sourceBranch: 'feature/web-7-login' };
  const references = [
    { name: 'feature/abc-3-x', kind: 'local' },
    { name: 'origin/web-8', kind: 'remote' },
    { name: 'ABC-99', kind: 'tag' },
  ];

  it('reads a pull request’s title, then its branch, and a commit’s message, then its branches', () => {
    expect(pullRequestIssueKeys(pullRequest, on)).toEqual(['ABC-12', 'WEB-7']);
    expect(commitIssueKeys({ subject: 'Fix', body: 'See ABC-12' }, references, on)).toEqual([
      'ABC-12',
      'ABC-3',
      'WEB-8',
    ]);
  });

  it('finds nothing while linking is off', () => {
    expect(pullRequestIssueKeys(pullRequest, off)).toEqual([]);
    expect(commitIssueKeys({ subject: 'ABC-12', body: '' }, references, off)).toEqual([]);
  });
});
