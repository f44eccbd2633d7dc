import assert from 'node:assert/strict';
import { test } from 'node:test';

import { isolatedHome, sleep, startApp } from './harness.mjs';
import { largeRepository, smallRepository } from './repos.mjs';

// Opens `repo` in a tab the way a returning user finds it: listed, its tab restored, shown.
async function openInTab(app, repo, theme) {
  const added = await app.invoke('add_existing_repository', { path: repo });
  assert.ok(added.value, JSON.stringify(added.error));
  await app.invoke('set_open_tabs', { tabs: [added.value.path] });
  if (theme) await app.invoke('set_theme', { theme });
  await app.execute('window.location.reload();');
  await sleep(500);
  await app.waitFor('return document.querySelector(".tab-bar .open") !== null');
  await app.click('.tab-bar .open');
  await app.waitFor('return document.querySelector("[role=grid][aria-label=\'Historique des commits\']") !== null');
  await sleep(400);
  return added.value.path;
}

async function shown(app) {
  await app.waitFor('return document.visibilityState === "visible"', 15000);
}

test('the graph of a repository with merges, in both modes and both themes', async () => {
  for (const theme of ['light', 'dark']) {
    const dirs = isolatedHome();
    const { repo } = smallRepository(dirs);
    const app = await startApp({ dirs });
    try {
      await shown(app);
      await openInTab(app, repo, theme);
      const text = await app.execute('return document.querySelector("[role=grid]").innerText');
      for (const message of ["Merge branch 'fonction'", 'Essai en cours', 'Premier commit']) {
        assert.ok(text.includes(message), `${message} in ${text}`);
      }
      await sleep(1200);
      await app.screenshot(`graph-all-${theme}`);
      await app.execute(`[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Une seule branche').click();`);
      await app.waitFor(`return [...document.querySelectorAll('button')].some((b) =>
        b.textContent.trim() === 'Une seule branche' && b.getAttribute('aria-pressed') === 'true')`);
      await sleep(400);
      const single = await app.execute('return document.querySelector("[role=grid]").innerText');
      assert.ok(!single.includes('Essai en cours'), 'another branch leaves the single-branch view');
      await app.screenshot(`graph-branch-${theme}`);
    } finally {
      await app.close();
    }
  }
});

test('a large history scrolls to its very first commit', async () => {
  const dirs = isolatedHome();
  const { repo } = largeRepository(dirs, 30000);
  const app = await startApp({ dirs });
  try {
    await shown(app);
    await openInTab(app, repo);
    const rows = await app.execute('return Number(document.querySelector("[role=grid]").getAttribute("aria-rowcount"))');
    assert.equal(rows, 30000);
    await app.execute('const s = document.querySelector("[role=grid]"); s.scrollTop = s.scrollHeight;');
    await app.waitFor('return document.querySelector("[role=grid]").innerText.includes("Commit 1 sur main")', 10000);
    await app.screenshot('graph-large-end');
  } finally {
    await app.close();
  }
});
