import assert from 'node:assert/strict';
import { test } from 'node:test';

import { pixel, screenshotScreen, sleep, startApp } from './harness.mjs';

async function mainVisible(app) {
  return (await app.invoke('shell:window.isVisible')).value;
}

test('a slow start shows the splash with the reported steps, then hands over to the main window', async () => {
  const app = await startApp();
  try {
    assert.equal(await mainVisible(app), false, 'the main window starts hidden');
    await app.invoke('startup_progress', { fraction: 0.35, label: 'Recherche de Git…' });
    await sleep(1200);
    const first = screenshotScreen('startup-splash-git');
    // The splash (white, centred on the 1600 x 1000 screen) is up; the main window is not.
    assert.equal(pixel(first, 800, 620), '#ffffff');
    assert.equal(await mainVisible(app), false);
    await app.invoke('startup_progress', { fraction: 0.7, label: 'Restauration des dépôts…' });
    await sleep(800);
    screenshotScreen('startup-splash-workspace');

    assert.deepEqual(await app.invoke('startup_ready'), { value: null });
    await sleep(1500);
    assert.equal(await mainVisible(app), true);
    assert.deepEqual(await app.invoke('startup_ready'), { value: null }, 'a second ready is harmless');
    screenshotScreen('startup-main');
  } finally {
    await app.close();
  }
});

test('missing arguments are plain-text rejections and change nothing', async () => {
  const app = await startApp();
  try {
    const { error } = await app.invoke('startup_progress', { fraction: 0.5 });
    assert.equal(typeof error, 'string');
    assert.deepEqual(await app.invoke('updates_supported'), { value: true });
  } finally {
    await app.close();
  }
});
