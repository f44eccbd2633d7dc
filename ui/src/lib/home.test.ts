import { describe, expect, it } from 'vitest';
import type { Forge, RepositoryRecord } from './gateways/types';
import { branchLane, hostingCard, linkedRepositories, riseDelay, statusLabel } from './home';
import { iconTone } from './repositoryIcons';

describe('branchLane', () => {
  it.each([
    ['main', 1],
    ['master', 1],
    ['Main', 5],
    ['café', 6],
    // Code points, not UTF-16 units: the surrogate pair would give lane 6.
    ['🚀', 3],
  ])('%s takes lane %i', (name, lane) => {
    expect(branchLane(name)).toBe(lane);
  });

  it('stays within lanes 2 to 8 for other names', () => {
    for (const name of ['a', 'b', 'develop', 'release/1.2', 'x'.repeat(500)]) {
      expect(branchLane(name)).toBeGreaterThanOrEqual(2);
      expect(branchLane(name)).toBeLessThanOrEqual(8);
    }
  });
});

describe('statusLabel', () => {
  const state = (ahead: number, behind: number, changedFiles: number) =>
    ({ kind: 'available', branch: 'main', ahead, behind, changedFiles, lastCommit: null }) as const;
  it.each([
    [2, 0, 1, '↑2 · 1 modifié', true],
    [0, 3, 5, '↓3 · 5 modifiés', true],
    [1, 1, 0, '↑1 · ↓1', true],
    [0, 0, 0, 'À jour', false],
  ])('%i ahead, %i behind, %i changed: %s', (ahead, behind, changed, text, attention) => {
    expect(statusLabel(state(ahead, behind, changed))).toEqual({ text, attention });
  });
});

describe('home page helpers', () => {
  it('delays rows by 24 ms each up to the eleventh', () => {
    expect(Array.from({ length: 30 }, (_, index) => riseDelay(index))).toEqual([
      0, 24, 48, 72, 96, 120, 144, 168, 192, 216, ...Array(20).fill(240),
    ]);
  });

  it.each<[Forge[], string, string, Forge]>([
    [['gitlab'], 'Depuis GitLab', 'Vos projets, en un clic', 'gitlab'],
    [['github'], 'Depuis GitHub', 'Vos dépôts, en un clic', 'github'],
    [['github', 'azure'], 'Depuis un hébergeur', 'GitHub ou Azure Repos', 'github'],
    [[], 'Depuis un hébergeur', 'Bitbucket, GitLab, GitHub ou Azure Repos', 'bitbucket'],
  ])('hosting card with %j connected', (connected, title, description, service) => {
    expect(hostingCard(connected)).toEqual({ service, title, description });
  });

  it('keys linked repositories like the clone dialog does', () => {
    const linked = (forge: Forge, workspace: string, slug: string) =>
      ({ forge: { forge, remote: 'origin', workspace, slug, webUrl: '' } }) as unknown as RepositoryRecord;
    const keys = linkedRepositories([
      linked('bitbucket', 'team', 'app'),
      linked('gitlab', 'group/sub', 'tool'),
      { forge: null } as RepositoryRecord,
    ]);
    expect([...keys]).toEqual(['team/app', 'gitlab:group/sub/tool']);
  });

  it('gives a path the same tone every time, by its code points', () => {
    expect(iconTone('C:\\a')).toBe(iconTone('C:\\a'));
    expect(iconTone('')).toBe('amber');
    expect(iconTone('a')).toBe('blue');
  });
});
