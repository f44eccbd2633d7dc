import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { test } from 'node:test';

import { chord, isolatedHome, keys, mark, markNamed, resizeWindow, rightClick, sleep, startApp } from './harness.mjs';
import { largeRepository, smallRepository, wideRepository } from './repos.mjs';

const GRID = "[role=grid][aria-label='Historique des commits']";
const BAR = '.graph-view .filter-bar';
const SHIFT = '\uE008';
const F10 = '\uE03A';
const ENTER = '\uE007';
const ESCAPE = '\uE00C';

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

// The filter bar's controls as laid out, and the room the search field gives its text beside
// that of twelve characters.
function toolbar(app) {
  return app.execute(`
    const bar = document.querySelector(${JSON.stringify(BAR)});
    const controls = [...bar.querySelectorAll('button, select, input')].map((e) => {
      const b = e.getBoundingClientRect();
      return { name: e.getAttribute('aria-label') || e.textContent.trim(), left: b.left, right: b.right, top: b.top, bottom: b.bottom };
    });
    const field = bar.querySelector('input');
    const style = getComputedStyle(field);
    const context = document.createElement('canvas').getContext('2d');
    context.font = style.fontSize + ' ' + style.fontFamily;
    const select = bar.querySelector('select');
    return {
      controls,
      field: field.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight),
      twelve: context.measureText('0'.repeat(12)).width,
      select: select && { width: select.getBoundingClientRect().width, text: context.measureText(select.value).width },
      window: [innerWidth, innerHeight],
    };`);
}

function assertToolbarFits(bar, where) {
  const [width, height] = bar.window;
  for (const control of bar.controls) {
    assert.ok(control.right > control.left, `${where}: ${control.name} has no width`);
    assert.ok(control.left >= 0 && control.right <= width && control.top >= 0 && control.bottom <= height,
      `${where}: ${control.name} lies outside the window: ${JSON.stringify(control)}`);
  }
  assert.ok(bar.field >= bar.twelve - 0.5, `${where}: the field shows ${bar.field} px of text, twelve characters take ${bar.twelve}`);
  if (bar.select) assert.ok(bar.select.width >= bar.select.text + 20, `${where}: the branch selector is ${bar.select.width} px wide`);
}

// Rows wholly inside the list, and the width of their message cells.
function visibleRows(app) {
  return app.execute(`
    const list = document.querySelector(${JSON.stringify(GRID)}).getBoundingClientRect();
    return [...document.querySelectorAll(${JSON.stringify(GRID + ' [role=row]')})]
      .map((row) => [row.getBoundingClientRect(), row.querySelector('.message').getBoundingClientRect().width])
      .filter(([box]) => box.top >= list.top && box.bottom <= list.bottom)
      .map(([, message]) => message);`);
}

async function chooseMode(app, name) {
  const button = await markNamed(app, `${BAR} .switch button`, name);
  await app.click(button);
  await app.waitFor(`return document.querySelector('${button}').getAttribute('aria-pressed') === 'true'`);
}

const searchLabel = (app) => app.execute(`return document.querySelector('${BAR} .search .label')?.textContent.trim() ?? ''`);

test('the messages keep their room, the toolbar every control, and rows stay at the smallest size', async () => {
  for (const theme of ['light', 'dark']) {
    const dirs = isolatedHome();
    const { repo } = wideRepository(dirs, 30);
    const app = await startApp({ dirs });
    try {
      await shown(app);
      await openInTab(app, repo, theme);
      await resizeWindow(app, 1280, 800);
      // The history wants its widest graph column; the message keeps 320 px all the same.
      await app.waitFor(`return document.querySelectorAll(${JSON.stringify(GRID + ' [role=row]')}).length > 4`);
      const messages = await visibleRows(app);
      assert.ok(messages.length >= 4, `${messages.length} rows in sight`);
      for (const width of messages) assert.ok(width >= 320, `a message of ${width} px at 1280 × 800`);

      await app.click(`${BAR} input`);
      await keys(app, ...'parallèle');
      await app.waitFor(`return document.querySelector('${BAR} .search .label')?.textContent.trim() === '1/30'`, 30000);
      assertToolbarFits(await toolbar(app), `all branches at 1280 × 800 (${theme})`);
      await chooseMode(app, 'Une seule branche');
      await app.waitFor(`return document.querySelector('${BAR} select') !== null && document.querySelector('${BAR} .search .label')?.textContent.trim() === 'Aucun'`, 30000);
      assertToolbarFits(await toolbar(app), `one branch at 1280 × 800 (${theme})`);
      await sleep(500);
      await app.screenshot(`graph-toolbar-1280x800-${theme}`);

      await resizeWindow(app, 900, 600);
      assertToolbarFits(await toolbar(app), `one branch at 900 × 600 (${theme})`);
      await chooseMode(app, 'Toutes les branches');
      await app.waitFor(`return document.querySelector('${BAR} .search .label')?.textContent.trim() === '1/30'`, 30000);
      assertToolbarFits(await toolbar(app), `all branches at 900 × 600 (${theme})`);
      await app.click(`${BAR} button[aria-label="Effacer la recherche"]`);
      await sleep(800);
      const small = await visibleRows(app);
      assert.ok(small.length >= 3, `${small.length} rows in sight at 900 × 600`);
      assert.ok(small.every((width) => width >= 160), `messages of ${small} px at 900 × 600`);
      await app.screenshot(`graph-900x600-${theme}`);
    } finally {
      await app.close();
    }
  }
});

test('switching modes during a search keeps the found commit selected and in sight', async () => {
  const dirs = isolatedHome();
  const { repo, git } = smallRepository(dirs);
  // Newer work on another branch pushes the commit far down the list of all branches.
  git('switch', '-q', 'essai');
  for (let n = 1; n <= 30; n++) git('commit', '-q', '--allow-empty', '-m', `Essai numéro ${n}`);
  git('switch', '-q', 'main');
  const found = git('rev-parse', '--short=7', 'main~2');
  assert.equal(git('log', '-1', '--format=%s', found), 'Correctif sur main');
  const app = await startApp({ dirs });
  try {
    await shown(app);
    await openInTab(app, repo);
    await resizeWindow(app, 1280, 800);
    // The selected row, its commit and whether the list shows it whole.
    const selected = () => app.execute(`
      const list = document.querySelector(${JSON.stringify(GRID)}).getBoundingClientRect();
      const row = document.querySelector(${JSON.stringify(GRID + ' [role=row][aria-selected=true]')});
      if (!row) return null;
      const box = row.getBoundingClientRect();
      return { id: row.querySelector('.col-commit').textContent.trim(), inSight: box.top >= list.top && box.bottom <= list.bottom };`);
    const expectFound = async (mode) => {
      await app.waitFor(`const row = document.querySelector(${JSON.stringify(GRID + ' [role=row][aria-selected=true]')});
        return row?.querySelector('.col-commit').textContent.trim() === ${JSON.stringify(found)}`, 30000).catch(() => {});
      // A late answer must not move the selection elsewhere.
      await sleep(800);
      assert.deepEqual(await selected(), { id: found, inSight: true }, mode);
      assert.equal(await searchLabel(app), '1/1', mode);
    };

    await app.click(`${BAR} input`);
    await keys(app, ...'Correctif');
    await expectFound('searched in all branches');
    await chooseMode(app, 'Une seule branche');
    await expectFound('in one branch');
    await chooseMode(app, 'Toutes les branches');
    await expectFound('back in all branches');
    await app.screenshot('graph-search-mode-switch');
  } finally {
    await app.close();
  }
});

test('Shift+F10 opens the menu of the focused commit, tab and branch; the menu\'s row stays marked', async () => {
  const dirs = isolatedHome();
  const { repo, git } = smallRepository(dirs);
  const app = await startApp({ dirs });
  try {
    await shown(app);
    const listed = await openInTab(app, repo);
    await resizeWindow(app, 1280, 800);
    const menuLabel = () => app.execute('return document.querySelector("[role=menu]")?.getAttribute("aria-label") ?? null');

    // The list takes the focus with a click; the arrow moves the selection, and the menu is
    // that row's, marked as such.
    await app.click(await mark(app, `${GRID} [role=row]`, 'Correctif sur main'));
    await app.waitFor(`return document.activeElement?.matches(${JSON.stringify(GRID)})`);
    await keys(app, '\uE015');
    const next = git('rev-parse', '--short=7', 'fonction');
    await chord(app, SHIFT, F10);
    await app.waitFor('return document.querySelector("[role=menu]") !== null');
    assert.equal(await menuLabel(), `Actions du commit ${next}`);
    assert.ok(await app.execute(`return [...document.querySelectorAll(${JSON.stringify(GRID + ' [role=row]')})]
      .find((row) => row.textContent.includes('Tests de la fonction')).classList.contains('hovered')`));
    await app.screenshot('graph-keyboard-menu');
    // Its first item, a new branch there, taken from the keyboard too.
    await keys(app, ENTER);
    await app.waitFor('return document.activeElement?.id?.endsWith("-name")');
    await keys(app, ...'clavier', ENTER);
    await app.waitFor(`return document.querySelector('nav[aria-label="Branches, tags et stashs"]')?.textContent.includes('clavier')`, 30000);
    assert.equal(git('rev-parse', '--short=7', 'clavier'), next);

    // A right-clicked row that is not the selected one is the menu's row while the pointer is
    // in the menu.
    await rightClick(app, await mark(app, `${GRID} [role=row]`, "Merge branch 'fonction'"));
    await app.waitFor('return document.querySelector("[role=menu]") !== null');
    const [x, y] = await app.execute(`const r = document.querySelector('[role=menu] [role=menuitem]').getBoundingClientRect();
      return [Math.round(window.screenX + r.left + 20), Math.round(window.screenY + r.top + r.height / 2)];`);
    execFileSync('xdotool', ['mousemove', String(x), String(y)]);
    await sleep(300);
    assert.equal(await menuLabel(), `Actions du commit ${git('rev-parse', '--short=7', 'main~1')}`);
    assert.deepEqual(await app.execute(`return [...document.querySelectorAll(${JSON.stringify(GRID + ' [role=row].hovered')})]
      .map((row) => row.querySelector('.text').textContent)`), ["Merge branch 'fonction'"]);
    await keys(app, ESCAPE);
    await app.waitFor('return document.querySelector("[role=menu]") === null');

    // The tab: its menu from the keyboard, without the tooltip over it while it is open.
    await app.click('.tab-bar .open');
    await chord(app, SHIFT, F10);
    await app.waitFor('return document.querySelector("[role=menu]") !== null');
    assert.equal(await menuLabel(), 'Actions pour depot');
    assert.equal(await app.execute('return document.querySelector(".tab-bar .open").hasAttribute("title")'), false);
    await keys(app, ESCAPE);
    await app.waitFor('return document.querySelector("[role=menu]") === null');
    assert.equal(await app.execute('return document.querySelector(".tab-bar .open").getAttribute("title")'), listed);

    // A branch of the sidebar.
    await app.click(await mark(app, 'nav[aria-label="Branches, tags et stashs"] button.main', 'essai'));
    await chord(app, SHIFT, F10);
    await app.waitFor('return document.querySelector("[role=menu]") !== null');
    assert.equal(await menuLabel(), 'Actions de la branche essai');
    await keys(app, ESCAPE);
  } finally {
    await app.close();
  }
});
