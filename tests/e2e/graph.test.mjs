import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { isolatedHome, startApp } from './harness.mjs';

// A small history with a feature branch merged back into main and one still open.
function makeRepository(dirs) {
  const repo = path.join(dirs.root, 'depot');
  fs.mkdirSync(repo);
  let minute = 0;
  const git = (...args) => {
    minute += 1;
    const date = `2024-01-01T10:${String(minute).padStart(2, '0')}:00Z`;
    return execFileSync('git', ['-C', repo, ...args], {
      encoding: 'utf8',
      env: {
        ...process.env, HOME: dirs.home, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null',
        GIT_AUTHOR_NAME: 'Élise Martin', GIT_AUTHOR_EMAIL: 'e@x.invalid', GIT_COMMITTER_NAME: 'Élise Martin',
        GIT_COMMITTER_EMAIL: 'e@x.invalid', GIT_AUTHOR_DATE: date, GIT_COMMITTER_DATE: date,
      },
    }).trim();
  };
  git('init', '-q', '-b', 'main');
  git('commit', '-q', '--allow-empty', '-m', 'Premier commit');
  git('switch', '-q', '-c', 'fonction');
  git('commit', '-q', '--allow-empty', '-m', 'Travail sur la fonction');
  git('switch', '-q', 'main');
  git('commit', '-q', '--allow-empty', '-m', 'Correctif sur main');
  git('merge', '-q', '--no-ff', '-m', "Merge branch 'fonction'", 'fonction');
  git('switch', '-q', '-c', 'essai');
  git('commit', '-q', '--allow-empty', '-m', 'Essai en cours');
  git('switch', '-q', 'main');
  return { repo, git };
}

test('a real repository opens as a graph and pages its rows in both modes', async () => {
  const dirs = isolatedHome();
  const { repo, git } = makeRepository(dirs);
  const app = await startApp({ dirs });
  try {
    const all = { kind: 'all' };
    const opened = await app.invoke('open_graph', { path: repo, mode: all });
    assert.ok(opened.value, JSON.stringify(opened.error));
    const rows = await app.invoke('graph_rows', { path: repo, mode: all, offset: 0, limit: 128 });
    const list = rows.value.rows ?? rows.value;
    assert.equal(list.length, 5);
    const ids = git('rev-list', '--all').split('\n').sort();
    assert.deepEqual(list.map((r) => r.id).sort(), ids);
    const merge = list.find((r) => r.message === "Merge branch 'fonction'");
    assert.equal(merge.out.length, 2, 'a merge leaves towards both parents');
    assert.equal(merge.author, 'Élise Martin');
    assert.equal(list[0].shortId, list[0].id.slice(0, 7));

    const branch = { kind: 'branch', branch: 'essai' };
    assert.ok((await app.invoke('open_graph', { path: repo, mode: branch })).value);
    const found = await app.invoke('search_commits', { path: repo, mode: all, query: 'essai' });
    assert.ok(found.value, JSON.stringify(found.error));

    git('branch', '-D', 'essai');
    const gone = await app.invoke('open_graph', { path: repo, mode: branch });
    assert.equal(gone.error.code, 'unknownBranch');
    const blank = await app.invoke('open_graph', { path: '  ', mode: all });
    assert.equal(blank.error.code, 'invalidPath');
  } finally {
    await app.close();
  }
});
