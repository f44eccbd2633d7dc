import { describe, expect, it } from 'vitest';
import type { ChangeEntryDto, ChangesGrouping } from '../gateways/types';
import { change } from '../workingTree/fixtures';
import { changeRows, expansionKey, groupChanges, isExpanded, moduleOf, natureOf, type ChangeGroup } from './grouping';

const labels = (tree: ChangeGroup) => tree.groups.map((group) => group.label);

// Rows as short texts: groups as "[label]", files as their name and directory, indented by depth.
function shown(grouping: ChangesGrouping, files: ChangeEntryDto[], states = new Map<string, boolean>()) {
  const rows = changeRows(groupChanges(grouping, files), (group) =>
    isExpanded(states, grouping, 'unstaged', group),
  );
  return rows.map((row) =>
    row.type === 'group'
      ? `${'  '.repeat(row.depth)}[${row.group.label}]`
      : `${'  '.repeat(row.depth)}${row.entry.name}${row.entry.directory ? ` (${row.entry.directory})` : ''}`,
  );
}

describe('change grouping', () => {
  it('lists entries in git order with their folder', () => {
    expect(shown('list', [change('b/z.ts'), change('a.ts')])).toEqual(['z.ts (b)', 'a.ts']);
  });

  it('builds a folder tree, merges single-folder chains and sorts the French way', () => {
    expect(shown('folder', [change('src/app/main/x.c')])).toEqual(['[src/app/main]', '  x.c']);
    const tree = groupChanges('folder', [change('src/app/main/x.c')]);
    expect(tree.groups[0].key).toBe('folder:src/app/main');

    const files = [
      change('Zeta.md'),
      change('docs/fichier10.md', { additions: 3, deletions: 2 }),
      change('docs/Fichier9.md', { additions: null, deletions: null }),
      change('docs/img/Été.png'),
      change('docs/img/ete2.png'),
      change('apps/web/index.ts'),
      change('alpha.md'),
    ];
    expect(shown('folder', files)).toEqual([
      '[apps/web]',
      '  index.ts',
      '[docs]',
      '  [img]',
      '    Été.png',
      '    ete2.png',
      '  Fichier9.md',
      '  fichier10.md',
      'alpha.md',
      'Zeta.md',
    ]);
    const docs = groupChanges('folder', files).groups[1];
    // Child groups' files come first; an absent count counts 0.
    expect(docs.files.map((file) => file.path)).toEqual([
      'docs/img/Été.png',
      'docs/img/ete2.png',
      'docs/Fichier9.md',
      'docs/fichier10.md',
    ]);
    expect([docs.additions, docs.deletions]).toEqual([5, 2]);
  });

  it('groups by status in the fixed order, conflicts and untracked files first', () => {
    const tree = groupChanges('status', [
      change('d.txt', { status: 'deleted' }),
      change('n.txt', { status: 'added', untracked: true }),
      change('m.txt'),
      change('c.txt', { conflicted: true }),
      change('r.txt', { status: 'renamed', oldPath: 'q.txt' }),
      change('a.txt', { status: 'added' }),
    ]);
    expect(labels(tree)).toEqual(['En conflit', 'Modifiés', 'Ajoutés', 'Non suivis', 'Renommés', 'Supprimés']);
    expect(tree.groups.map((group) => group.key)).toEqual([
      'status:conflict',
      'status:modified',
      'status:added',
      'status:untracked',
      'status:renamed',
      'status:deleted',
    ]);
  });

  it('groups by module, the repository root last', () => {
    const files = [change('packages/web/src/a.ts'), change('README.md'), change('packages/api/b.ts'), change('packages/c.ts')];
    expect(shown('module', files)).toEqual([
      '[packages]',
      '  c.ts',
      '[packages/api]',
      '  b.ts',
      '[packages/web]',
      '  a.ts (src)',
      '[Racine du dépôt]',
      '  README.md',
    ]);
    expect(moduleOf('Services/auth/x/y.go')).toBe('Services/auth');
  });

  it('groups by nature, generated files shut until opened', () => {
    const files = [change('yarn.lock'), change('docs/guide.md'), change('src/a_test.go'), change('icons/logo.png')];
    expect(shown('nature', files)).toEqual([
      '[Tests]',
      '  a_test.go (src)',
      '[Documentation]',
      '  guide.md (docs)',
      '[Ressources]',
      '  logo.png (icons)',
      '[Fichiers générés]',
    ]);
    const open = new Map([[expansionKey('nature', 'unstaged', 'nature:generated'), true]]);
    expect(shown('nature', files, open).slice(-2)).toEqual(['[Fichiers générés]', '  yarn.lock']);
    const shut = new Map([[expansionKey('nature', 'unstaged', 'nature:tests'), false]]);
    expect(shown('nature', files, shut).slice(0, 2)).toEqual(['[Tests]', '[Documentation]']);
  });

  it('decides natures by the first rule that matches', () => {
    const cases: [string, string][] = [
      ['dist/app.js', 'generated'],
      ['web/app.min.css', 'generated'],
      ['api/x.pb.go', 'generated'],
      ['tests/__snapshots__/a.snap', 'generated'],
      ['src/a.spec.ts', 'tests'],
      ['test_main.py', 'tests'],
      ['fixtures/data.json', 'tests'],
      ['LICENSE', 'documentation'],
      ['readme.fr.txt', 'documentation'],
      ['src/readmeish.ts', 'code'],
      ['assets/Font.WOFF2', 'resources'],
      ['.gitignore', 'configuration'],
      ['vite.config.ts', 'configuration'],
      ['.github/workflows/ci.sh', 'configuration'],
      ['Dockerfile', 'configuration'],
      ['src/main.c', 'code'],
      ['src/.x', 'configuration'],
    ];
    expect(cases.map(([path]) => [path, natureOf(path)])).toEqual(cases);
  });

  it('shows the root files after the root groups, with no parent', () => {
    const rows = changeRows(groupChanges('folder', [change('z.txt'), change('a/b.txt')]), () => true);
    expect(rows.map((row) => (row.type === 'file' ? [row.entry.name, row.parent] : [row.group.key]))).toEqual([
      ['folder:a'],
      ['b.txt', 'folder:a'],
      ['z.txt', null],
    ]);
  });
});
