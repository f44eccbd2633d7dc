import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { installRecordingHandler, isolatedHome, sleep, startApp } from './harness.mjs';

let app;
let opened;
let foreignRequests = 0;
let foreign;

before(async () => {
  const dirs = isolatedHome();
  opened = installRecordingHandler(dirs);
  fs.writeFileSync(path.join(dirs.root, 'notes.txt'), 'local file\n');
  foreign = http.createServer((req, res) => {
    foreignRequests += 1;
    res.end('<script>window.webkit.messageHandlers.tarnbeck.postMessage({name:"updates_supported",args:{},key:""})</script>');
  });
  await new Promise((r) => foreign.listen(0, '127.0.0.1', r));
  app = await startApp({ dirs });
  await app.invoke('startup_ready');
  await app.waitFor('return document.visibilityState === "visible"');
});

after(async () => {
  await app?.close();
  foreign?.close();
});

test('a command is answered through the page bridge', async () => {
  // This build names no release manifest, so it does not update itself.
  assert.deepEqual(await app.invoke('updates_supported'), { value: false });
});

test('a name that is not a command is rejected with a plain text', async () => {
  for (const name of ['no_such_command', 'Updates_supported', 'updates_supported ']) {
    const { error } = await app.invoke(name);
    assert.equal(typeof error, 'string', name);
  }
});

test('an event sent by the back end reaches the page', async () => {
  const received = await app.executeAsync(`
    const stop = window.__TARNBECK_IPC__.listen('e2e-ping', (payload) => { stop(); done(payload); });
    window.__TARNBECK_IPC__.invoke('shell:event.emit', { event: 'e2e-ping', payload: { text: 'é\u2028"' } });`);
  assert.deepEqual(received, { text: 'é\u2028"' });
});

test('the page stays on the app and foreign callers are refused', async () => {
  const address = `http://127.0.0.1:${foreign.address().port}/`;
  await app.execute('window.location.href = arguments[0];', [address]);
  await sleep(1000);
  assert.match(await app.url(), /^app:\/\/localhost\//);
  assert.equal(foreignRequests, 0);
  const answer = await app.executeAsync(`
    window.webkit.messageHandlers.tarnbeck.postMessage({ name: 'updates_supported', args: {}, key: 'guess' })
      .then((raw) => done(JSON.parse(raw)), (e) => done({ thrown: String(e) }));`);
  assert.equal(answer.ok, false);
});

test('shell operations outside the granted list are refused', async () => {
  const { error } = await app.invoke('shell:window.show');
  assert.equal(typeof error, 'string');
  assert.deepEqual(await app.invoke('shell:window.isDecorated'), { value: false });
});

test('a shell operation given a value of the wrong type is refused and the program answers on', async () => {
  const calls = [
    ['shell:window.startResizeDragging', { edge: 5 }, 'edge'],
    ['shell:notification.show', { title: 5 }, 'title'],
    ['shell:notification.show', { title: 'Tarnbeck', body: ['x'] }, 'body'],
    ['shell:opener.open', { url: 5 }, 'url'],
    ['shell:event.emit', { event: 'e2e-typed' }, null],
  ];
  for (const [name, args, key] of calls) {
    const answer = await app.invoke(name, args);
    if (key === null) {
      assert.deepEqual(answer, { value: null }, name);
    } else {
      assert.equal(typeof answer.error, 'string', name);
      assert.match(answer.error, new RegExp(`argument invalide « ${key} » pour la commande ${name.replace('.', '\\.')}`));
    }
    assert.deepEqual(await app.invoke('updates_supported'), { value: false }, `answering after ${name}`);
  }
});

test('patched prototypes of the page never see the invoke key', async () => {
  const result = await app.executeAsync(`
    const seen = [];
    const channel = window.webkit.messageHandlers.tarnbeck;
    const proto = Object.getPrototypeOf(channel);
    const original = proto.postMessage;
    proto.postMessage = function (message) { seen.push(JSON.stringify(message)); return original.call(this, message); };
    for (const name of ['args', 'body', 'bodyBase64', 'key']) {
      Object.defineProperty(Object.prototype, name, {
        configurable: true,
        set(value) { seen.push(JSON.stringify({ ...this, [name]: value })); },
      });
    }
    const restore = () => {
      proto.postMessage = original;
      for (const name of ['args', 'body', 'bodyBase64', 'key']) delete Object.prototype[name];
    };
    Promise.all([
      window.__TARNBECK_IPC__.invoke('updates_supported'),
      window.__TARNBECK_IPC__.invoke('updates_supported', 'text body'),
      window.__TARNBECK_IPC__.invoke('updates_supported', new Uint8Array([1, 2])),
    ]).then((values) => { restore(); done({ values, seen }); },
            (error) => { restore(); done({ error: String(error), seen }); });`);
  assert.deepEqual(result, { values: [false, false, false], seen: [] });
});

test('only web addresses reach the system handler', async () => {
  const file = `file://${path.join(app.dirs.root, 'notes.txt')}`;
  await app.execute(`
    for (const [id, href] of [['file-link', arguments[0]], ['web-link', 'https://example.invalid/x']]) {
      const a = document.createElement('a');
      a.id = id; a.href = href; a.target = '_blank'; a.textContent = id;
      a.style.cssText = 'display:block;font-size:40px';
      document.body.prepend(a);
    }`, [file]);
  await app.click('#file-link');
  await app.click('#web-link');
  const deadline = Date.now() + 10000;
  while (!opened().includes('https://example.invalid/x') && Date.now() < deadline) await sleep(100);
  assert.match(opened(), /https:\/\/example\.invalid\/x/);
  assert.doesNotMatch(opened(), /notes\.txt/);
  assert.match(await app.url(), /^app:\/\/localhost\//);
});
