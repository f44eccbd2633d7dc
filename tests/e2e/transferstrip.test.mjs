// The done message of an exchange takes its own room on the repository page: while it shows, the
// user can press Fetch, Pull or Push again, at a wide and a small window, light and dark.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';

import { GIT_WORK_MS, isolatedHome, mark, openRepositoryTab, resizeWindow, sleep, startApp, waitLimit } from './harness.mjs';
import { smallRepository } from './repos.mjs';

const TRANSFERS = '[aria-label="Échanges avec les dépôts distants"] button';

// What lies under the done message that the user could press, by name; null while no done
// message shows.
const COVERED = `
  const strip = document.querySelector('.transfer-strip.done');
  if (!strip) return null;
  const s = strip.getBoundingClientRect();
  const pressable = 'button, a[href], input, select, textarea, [role=button], [role=tab], [role=row], [role=menuitem], [tabindex]:not([tabindex="-1"])';
  return [...document.querySelectorAll(pressable)]
    .filter((e) => !strip.contains(e))
    .filter((e) => {
      const r = e.getBoundingClientRect();
      return r.width > 0 && r.height > 0 && r.left < s.right && s.left < r.right && r.top < s.bottom && s.top < r.bottom;
    })
    .map((e) => e.getAttribute('aria-label') ?? e.getAttribute('title') ?? e.textContent.trim().slice(0, 40));`;

// Git's own answer: the remote-tracking branch reaches the commit.
async function fetched(git, commit) {
  const deadline = Date.now() + waitLimit(GIT_WORK_MS);
  while (git('rev-parse', 'origin/main') !== commit) {
    if (Date.now() > deadline) throw new Error(`origin/main never reached ${commit}`);
    await sleep(100);
  }
}

test('the done message of a fetch leaves every button free, and Fetch pressed under it fetches again', async () => {
  const dirs = isolatedHome();
  const { repo, git } = smallRepository(dirs);
  const bare = path.join(dirs.root, 'distant.git');
  execFileSync('git', ['clone', '-q', '--bare', repo, bare]);
  git('remote', 'add', 'origin', `file://${bare}`);
  const upstream = path.join(dirs.root, 'amont');
  execFileSync('git', ['clone', '-q', '-b', 'main', bare, upstream]);
  const up = (...args) =>
    execFileSync('git', ['-C', upstream, '-c', 'user.name=Ann', '-c', 'user.email=a@x.invalid', ...args], { encoding: 'utf8' }).trim();
  const newOnServer = (message) => {
    up('commit', '-q', '--allow-empty', '-m', message);
    up('push', '-q', 'origin', 'HEAD:main');
    return up('rev-parse', 'HEAD');
  };

  const app = await startApp({ dirs });
  try {
    await app.waitFor('return document.visibilityState === "visible"', 15000);
    await openRepositoryTab(app, repo);
    await app.waitFor('return document.fonts.status === "loaded"');
    // Whether the done message still showed when the press reached the button.
    await app.execute(`window.__pressedUnderDone = [];
      document.addEventListener('pointerdown', (event) => {
        if (event.target.closest?.(${JSON.stringify(TRANSFERS)})) window.__pressedUnderDone.push(document.querySelector('.transfer-strip.done') !== null);
      }, true);`);
    const fetchButton = () => mark(app, TRANSFERS, 'Fetch');
    const fetchEnabled = `[...document.querySelectorAll(${JSON.stringify(TRANSFERS)})].some((b) => b.textContent.trim() === 'Fetch' && !b.disabled)`;
    const doneShows = `return document.querySelector('.transfer-strip.done') !== null && ${fetchEnabled}`;

    const sizes = [[1280, 800], [900, 600]];
    for (const [index, [width, height]] of sizes.entries()) {
      await resizeWindow(app, width, height);
      const theme = index === 0 ? 'light' : 'dark';
      await app.execute('document.documentElement.dataset.theme = arguments[0];', [theme]);
      await app.waitFor(`return ${fetchEnabled}`);
      // Without a message the header keeps its one row.
      await app.waitFor('return document.querySelector(".transfer-strip") === null');
      assert.equal(await app.execute('return document.querySelector(".repository-header").getBoundingClientRect().height'), 64);
      const first = newOnServer(`Premier envoi ${width}`);
      await app.click(await fetchButton());
      await app.waitForGit(doneShows);
      assert.equal(git('rev-parse', 'origin/main'), first);
      await app.screenshot(`transfer-strip-done-${width}x${height}-${theme}`);
      assert.deepEqual(await app.execute(COVERED), [], `${width}×${height}`);
      const label = '.transfer-strip.done .label';
      assert.ok(await app.execute(`const l = document.querySelector('${label}'); return l !== null && l.scrollWidth <= l.clientWidth;`), 'the message shows whole');

      // Pressed again while the message shows, Fetch brings what reached the server meanwhile.
      // A machine slow enough to let the message go first is given another round.
      let pressedUnderDone = false;
      for (let round = 0; round < 3 && !pressedUnderDone; round += 1) {
        if (round > 0) {
          await app.waitForGit(doneShows);
        }
        const next = newOnServer(`Envoi suivant ${width} ${round}`);
        await app.execute('window.__pressedUnderDone = [];');
        await app.click(await fetchButton());
        await fetched(git, next);
        pressedUnderDone = (await app.execute('return window.__pressedUnderDone;')).includes(true);
      }
      assert.ok(pressedUnderDone, 'the done message was never up when Fetch was pressed');
    }
  } finally {
    await app.close();
  }
});
