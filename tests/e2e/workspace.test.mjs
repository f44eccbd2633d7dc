import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { isolatedHome, startApp } from './harness.mjs';

test('a repository is added, listed in the workspace and removed', async () => {
  const dirs = isolatedHome();
  const repo = path.join(dirs.root, 'projet');
  const git = (...args) =>
    execFileSync('git', ['-C', repo, ...args], {
      env: { ...process.env, HOME: dirs.home, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null' },
    });
  fs.mkdirSync(path.join(repo, 'src'), { recursive: true });
  git('init', '-q', '-b', 'main');
  git('-c', 'user.name=T', '-c', 'user.email=t@t.invalid', 'commit', '-q', '--allow-empty', '-m', 'Premier');
  const top = fs.realpathSync(repo);

  const app = await startApp({ dirs });
  try {
    const added = await app.invoke('add_existing_repository', { path: path.join(repo, 'src') });
    assert.equal(added.value.path, top);
    assert.equal(added.value.name, 'projet');
    assert.equal(added.value.state.kind, 'available');
    assert.equal(added.value.state.lastCommit.message, 'Premier');

    const listed = await app.invoke('get_workspace');
    assert.deepEqual(listed.value.repositories, [added.value]);
    assert.ok(fs.existsSync(path.join(dirs.app, 'workspace.json')));

    assert.deepEqual(await app.invoke('remove_repository', { path: top }), { value: null });
    assert.deepEqual((await app.invoke('get_workspace')).value.repositories, []);

    const { error } = await app.invoke('add_existing_repository', { path: dirs.root });
    assert.equal(error.code, 'notRepository');
  } finally {
    await app.close();
  }
});
