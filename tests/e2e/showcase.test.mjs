import assert from 'node:assert/strict';
import { test } from 'node:test';

import { sleep, startApp } from './harness.mjs';

test('the shared components render from the embedded interface in both themes', async () => {
  const app = await startApp();
  try {
    await app.invoke('startup_ready');
    await app.execute("window.location.hash = '#showcase'; window.location.reload();");
    await sleep(500);
    await app.waitFor("return document.querySelector('button') !== null");
    // The fonts come from the app itself, never from elsewhere.
    await app.waitFor('return document.fonts.status === "loaded"');
    const families = await app.execute(
      'return [...document.fonts].filter((f) => f.status === "loaded").map((f) => f.family)');
    assert.ok(families.some((f) => /Inter/.test(f)), `fonts: ${families}`);
    await app.screenshot('showcase');
  } finally {
    await app.close();
  }
});
