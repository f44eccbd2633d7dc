import assert from 'node:assert/strict';
import { test } from 'node:test';

import { sleep, startApp } from './harness.mjs';

const visible = async (app) => (await app.invoke('shell:window.isVisible')).value;

async function waitVisible(app, ms) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    if (await visible(app)) return true;
    await sleep(100);
  }
  return false;
}

const press = (app, init) =>
  app.execute(
    `window.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...arguments[0] }));`,
    [init],
  );

test('the interface ends start-up itself and draws the frameless shell', async () => {
  const app = await startApp();
  try {
    // Far sooner than the watchdog: the page sends the end of start-up once it is drawn.
    assert.ok(await waitVisible(app, 6000), 'the main window is revealed by the interface');
    await app.waitFor("return document.querySelector('nav[aria-label=\"Navigation\"]') !== null");
    const shell = await app.execute(`return {
      titleBar: document.querySelector('header.title-bar') !== null,
      tabs: document.querySelector('nav[aria-label="Dépôts ouverts"]') !== null,
      edges: document.querySelectorAll('[data-edge]').length,
    };`);
    assert.deepEqual(shell, { titleBar: true, tabs: true, edges: 8 });
    await app.waitFor('return document.fonts.status === "loaded"');
    // The page's entrance animations run once the window is on screen.
    await sleep(1500);
    for (const theme of ['light', 'dark']) {
      await app.execute('document.documentElement.dataset.theme = arguments[0];', [theme]);
      await sleep(400);
      await app.screenshot(`shell-${theme}`);
    }
  } finally {
    await app.close();
  }
});

test('the palette opens from the keyboard over the shell and closes on Escape', async () => {
  const app = await startApp();
  try {
    assert.ok(await waitVisible(app, 6000));
    await app.waitFor("return document.querySelector('nav[aria-label=\"Navigation\"]') !== null");
    await sleep(1500);
    await press(app, { key: 'k', code: 'KeyK', ctrlKey: true });
    await app.waitFor("return document.querySelector('[role=\"dialog\"][aria-modal=\"true\"]') !== null");
    const focused = await app.execute('return document.activeElement.getAttribute("aria-label");');
    assert.equal(focused, 'Rechercher une commande');
    await sleep(300);
    await app.screenshot('shell-palette');
    await app.execute(`document.activeElement.dispatchEvent(
      new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));`);
    await app.waitFor("return document.querySelector('[role=\"dialog\"]') === null");
  } finally {
    await app.close();
  }
});

