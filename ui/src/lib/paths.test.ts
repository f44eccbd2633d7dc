import { describe, expect, it } from 'vitest';
import { displayPath } from './paths';
import { filterRepositories } from './repositoryFilter';
import type { RepositoryRecord } from './gateways/types';

describe('displayPath', () => {
  it.each([
    ['C:\\Users\\ann\\code\\site', '~/code/site'],
    ['D:\\work\\site', 'D:/work/site'],
    ['/home/ann/code', '~/code'],
    ['/home/ann', '~'],
    ['/Users/ann/x', '~/x'],
    ['/users/ann/x', '/users/ann/x'],
    ['/srv/home/ann/x', '/srv/home/ann/x'],
  ])('%s shows as %s', (path, shown) => {
    expect(displayPath(path)).toBe(shown);
  });
});

describe('filterRepositories', () => {
  const record = (name: string, path: string) => ({ name, path }) as RepositoryRecord;
  const list = [record('my-app', '/home/a/my-app'), record('site', '/home/a/Apps/site'), record('doc', '/d')];

  it('keeps repositories whose name or path holds the text, whatever its case', () => {
    expect(filterRepositories(list, ' APP ').map((r) => r.name)).toEqual(['my-app', 'site']);
    expect(filterRepositories(list, '   ')).toBe(list);
  });

  it('takes a typed apostrophe for a typographic one, and accents as plain letters', () => {
    const named = [record('l’été', '/home/a/l’été'), record('aujourd"hui', '/d/x')];
    expect(filterRepositories(named, "L'ETE").map((r) => r.name)).toEqual(['l’été']);
    expect(filterRepositories(named, 'aujourd“hui').map((r) => r.name)).toEqual(['aujourd"hui']);
  });
});
