import assert from 'node:assert/strict';
import { test } from 'node:test';

import { isolatedHome, startApp } from './harness.mjs';
import { smallRepository } from './repos.mjs';

test('a real repository opens as a graph and pages its rows in both modes', async () => {
  const dirs = isolatedHome();
  const { repo, git } = smallRepository(dirs);
  const app = await startApp({ dirs });
  try {
    const all = { kind: 'all' };
    const opened = await app.invoke('open_graph', { path: repo, mode: all });
    assert.ok(opened.value, JSON.stringify(opened.error));
    const rows = await app.invoke('graph_rows', { path: repo, mode: all, offset: 0, limit: 128 });
    const list = rows.value.rows ?? rows.value;
    assert.equal(list.length, 7);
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
