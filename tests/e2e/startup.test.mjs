import assert from 'node:assert/strict';
import { test } from 'node:test';

import { screenshotScreen, sleep, startApp } from './harness.mjs';

async function mainVisible(app) {
  return (await app.invoke('shell:window.isVisible')).value;
}

// The interface itself ends start-up once its first page is drawn; the splash's own pacing is
// covered by the start-up unit tests.
test('after the interface has ended start-up, further steps and a second ready change nothing', async () => {
  const app = await startApp();
  try {
    const deadline = Date.now() + 6000;
    while (!(await mainVisible(app)) && Date.now() < deadline) await sleep(100);
    assert.equal(await mainVisible(app), true, 'the interface revealed the main window');
    assert.deepEqual(await app.invoke('startup_progress', { fraction: 1.7, label: 'Fin' }), { value: null });
    assert.deepEqual(await app.invoke('startup_ready'), { value: null });
    await sleep(500);
    assert.equal(await mainVisible(app), true);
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
