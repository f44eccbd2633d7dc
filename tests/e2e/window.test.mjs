import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { executable, isolatedHome, sleep, startApp } from './harness.mjs';

const trayHost = path.resolve(import.meta.dirname, '../../build/fake_tray_host');

function keepInTray(dirs, on) {
  fs.writeFileSync(path.join(dirs.app, 'workspace.json'),
    JSON.stringify({ notifications: { keepInTray: on } }));
}

async function startTrayHost() {
  const host = spawn(trayHost, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  host.stdout.on('data', (d) => { out += d; });
  const deadline = Date.now() + 5000;
  while (!out.includes('ready') && Date.now() < deadline) await sleep(20);
  return { host, output: () => out };
}

async function shown(app) {
  await app.invoke('startup_ready');
  await app.waitFor('return document.visibilityState === "visible"');
}

// The window goes before the reply can come back, so the call is not awaited.
async function closeWindow(app) {
  try {
    await app.execute("window.__TARNBECK_IPC__.invoke('shell:window.close'); return true;");
  } catch {
    // The page may already be gone.
  }
}

async function waitUntilEnded(app, ms = 8000) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    if (!(await app.alive())) return true;
    await sleep(100);
  }
  return false;
}

test('closing ends the program when the setting is off', async () => {
  const app = await startApp();
  try {
    await shown(app);
    await closeWindow(app);
    assert.equal(await waitUntilEnded(app), true);
  } finally {
    await app.close();
  }
});

test('closing with the setting on hides to the tray; a second launch brings the window back', async () => {
  const { host, output } = await startTrayHost();
  const dirs = isolatedHome();
  keepInTray(dirs, true);
  const app = await startApp({ dirs });
  try {
    await shown(app);
    await app.record('window-hidden');
    await app.invoke('shell:window.close');
    await sleep(800);
    assert.equal(await app.alive(), true);
    assert.deepEqual(await app.recorded('window-hidden'), [true]);
    assert.deepEqual(await app.invoke('shell:window.isVisible'), { value: false });
    assert.match(output(), /RegisterStatusNotifierItem/);

    // Another user's launch never reaches this instance.
    const stranger = spawn('setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', executable],
      { env: { ...app.env, HOME: '/nonexistent' }, stdio: 'ignore' });
    await sleep(3000);
    assert.deepEqual(await app.invoke('shell:window.isVisible'), { value: false });
    stranger.kill();

    const second = spawnSync(executable, [], { env: app.env, timeout: 15000 });
    assert.equal(second.status, 0, String(second.stderr));
    await sleep(800);
    assert.deepEqual(await app.invoke('shell:window.isVisible'), { value: true });
    assert.deepEqual(await app.recorded('window-hidden'), [true, false]);
  } finally {
    await app.close();
    host.kill();
  }
});

test('with no tray host the close goes ahead', async () => {
  const dirs = isolatedHome();
  keepInTray(dirs, true);
  const app = await startApp({ dirs });
  try {
    await shown(app);
    await closeWindow(app);
    assert.equal(await waitUntilEnded(app), true);
  } finally {
    await app.close();
  }
});

test('a tarnbeck:// address opened by the desktop reaches the running program and brings it back', async () => {
  const { host } = await startTrayHost();
  const dirs = isolatedHome();
  keepInTray(dirs, true);
  // Install the program's desktop entry where the desktop looks for handlers.
  const entry = fs.readFileSync(path.resolve(import.meta.dirname, '../../data/com.halvorne.tarnbeck.desktop'), 'utf8')
    .replace(/^Exec=tarnbeck /m, `Exec=${executable} `);
  fs.mkdirSync(path.join(dirs.data, 'applications'), { recursive: true });
  fs.writeFileSync(path.join(dirs.data, 'applications', 'com.halvorne.tarnbeck.desktop'), entry);
  fs.writeFileSync(path.join(dirs.config, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/tarnbeck=com.halvorne.tarnbeck.desktop\n');
  const app = await startApp({ dirs });
  try {
    await shown(app);
    await app.record('window-hidden');
    await closeWindow(app);
    await sleep(800);
    assert.deepEqual(await app.invoke('shell:window.isVisible'), { value: false });
    const opened = spawnSync('gio', ['open', 'tarnbeck://oauth/callback?state=x'], { env: app.env, timeout: 15000 });
    assert.equal(opened.status, 0, String(opened.stderr));
    const deadline = Date.now() + 10000;
    while (!(await app.invoke('shell:window.isVisible')).value && Date.now() < deadline) await sleep(200);
    assert.deepEqual(await app.invoke('shell:window.isVisible'), { value: true });
    assert.deepEqual(await app.recorded('window-hidden'), [true, false]);
  } finally {
    await app.close();
    host.kill();
  }
});
