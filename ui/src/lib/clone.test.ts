import { describe, expect, it } from 'vitest';
import {
  defaultParent,
  destinationPreview,
  isAbsoluteFolder,
  filterHosted,
  folderNameFromAddress,
  hostedAddress,
  isAcceptedAddress,
  isAcceptedFolderName,
  searchable,
  type HostedRepository,
} from './clone';

describe('clone rules', () => {
  it.each([
    ['https://h/team/app.git', true],
    ['git@h:team/app', true],
    ['/srv/git/app.git', true],
    ['file:///srv/app', true],
    ['GIT+SSH://h/x', true],
    ['', false],
    ['  ', false],
    ['-u https://h/x', false],
    ['ext::sh -c touch% /tmp/x', false],
    ['::x', false],
    ['ftp://h/x', false],
    ['https://', false],
    ['https://h/a\nb', false],
  ])('address %j accepted: %s', (address, accepted) => {
    expect(isAcceptedAddress(address)).toBe(accepted);
  });

  it.each([
    ['app', true],
    [' app', true],
    ['my app', true],
    ['app.', false],
    ['app ', false],
    ['a|b', false],
    ['.Git', false],
    ['..', false],
    ['-x', false],
    ['a:b', false],
  ])('folder name %j accepted: %s', (name, accepted) => {
    expect(isAcceptedFolderName(name)).toBe(accepted);
  });

  it.each([
    ['https://h/team/app.git', 'app'],
    ['git@h:team/app', 'app'],
    ['https://h/team/app/', 'app'],
    ['https://h/team/app.GIT', 'app.GIT'],
    ['https://h/team/app.', ''],
    ['git@h:', ''],
  ])('%s names its folder %j', (address, name) => {
    expect(folderNameFromAddress(address)).toBe(name);
  });

  it('proposes the last repository’s folder as parent and previews the destination', () => {
    expect(defaultParent(['/home/u/a', '/home/u/code/app'])).toBe('/home/u/code');
    expect(defaultParent(['D:\\code\\app'])).toBe('D:\\code');
    expect(defaultParent(['/app'])).toBe('');
    expect(defaultParent([])).toBe('');
    expect(destinationPreview(' /home/u/code// ', 'app')).toBe('/home/u/code/app');
    expect(destinationPreview('D:\\code\\', 'app')).toBe('D:\\code\\app');
  });

  it.each([
    ['/home/u/code', true],
    [' /srv ', true],
    ['D:\\code', true],
    ['\\\\serveur\\partage', true],
    ['code', false],
    ['./code', false],
    ['~/code', false],
    ['D:code', false],
  ])('takes %j as a full parent path: %s', (parent, absolute) => {
    expect(isAbsoluteFolder(parent)).toBe(absolute);
  });
});

describe('hosted repositories', () => {
  const repo = (slug: string, extra: Partial<HostedRepository> = {}): HostedRepository => ({
    workspace: 'team',
    slug,
    name: slug,
    ...extra,
  });

  it('finds words without accents or case, slugs that start with the first word first', () => {
    const list = searchable([
      repo('site', { name: 'Été indien' }),
      repo('docs'),
      repo('ete-api'),
      repo('tool', { project: 'Interne' }),
    ]);
    expect(filterHosted(list, 'ÉTÉ').map((r) => r.slug)).toEqual(['ete-api', 'site']);
    expect(filterHosted(list, '  ').map((r) => r.slug)).toEqual(['site', 'docs', 'ete-api', 'tool']);
    expect(filterHosted(list, 'team interne').map((r) => r.slug)).toEqual(['tool']);
  });

  it('falls back to the other address', () => {
    const httpsOnly = repo('a', { httpsUrl: 'https://h/a.git' });
    expect(hostedAddress(httpsOnly, 'ssh')).toBe('https://h/a.git');
    expect(hostedAddress(repo('b', { sshUrl: 'git@h:b' }), 'https')).toBe('git@h:b');
    expect(hostedAddress(repo('c'), 'ssh')).toBe('');
  });
});
