import { describe, expect, it } from 'vitest';
import { approvalSummary, formatDuration, nameInitials, requestLabel, runTitle, serviceList, statusSummary } from './terms';
import type { PipelineState } from './types';

const states = (...list: PipelineState[]) => list.map((state) => ({ state }));

describe('hosting texts', () => {
  it.each([
    [59, '59 s'], [60, '1 min'], [65, '1 min 5 s'], [7380, '2 h 03 min'], [-4, '0 s'], [59.6, '1 min'],
  ])('writes %s seconds as %s', (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });

  it('summarises statuses by failures, then running ones, then successes', () => {
    expect(statusSummary(states('failed', 'inProgress', 'successful'))).toBe('1 build en échec sur 3');
    expect(statusSummary(states('pending', 'inProgress', 'successful'))).toBe('2 builds en cours sur 3');
    expect(statusSummary(states('successful', 'successful'))).toBe('2 builds réussis sur 2');
    expect(statusSummary(states('stopped'))).toBe('0 build réussi sur 1');
    expect(approvalSummary([{ approved: false }, { approved: false }])).toBe('0 approbation sur 2');
  });

  it('titles runs and labels requests in each service’s words', () => {
    expect(runTitle({ name: null, displayNumber: null, buildNumber: 42 })).toBe('Pipeline #42');
    expect(runTitle({ name: 'CI', displayNumber: '20261226.3', buildNumber: 42 })).toBe('CI 20261226.3');
    expect([requestLabel('gitlab', 7), requestLabel('azure', 7), requestLabel('github', 7)]).toEqual(['!7', '!7', '#7']);
  });

  it('joins services and picks initials from the first and last words', () => {
    expect(serviceList(['bitbucket', 'gitlab', 'azure'])).toBe('Bitbucket, GitLab et Azure Repos');
    expect(serviceList(['github', 'gitlab'], 'ou')).toBe('GitHub ou GitLab');
    expect([serviceList(['github']), serviceList([])]).toEqual(['GitHub', '']);
    expect([nameInitials('ann marie lind'), nameInitials('Émile'), nameInitials('  ')]).toEqual(['AL', 'É', '']);
  });
});
