// Drives the real executable through WebKitWebDriver. Each session gets its own HOME,
// configuration folders and CONFIG_DIR, so nothing of the user's leaks in or out.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

export const executable =
  process.env.TARNBECK_EXECUTABLE ?? path.resolve(import.meta.dirname, '../../build/tarnbeck');
export const screenshotDir =
  process.env.TARNBECK_SCREENSHOTS ?? path.resolve(import.meta.dirname, '../../build/screenshots');

// Git's work (clones, fetches, rebases) and the program's start slow down many times on a machine
// loaded by other builds and test runs. Such waits allow a minute; TARNBECK_E2E_SLOW multiplies
// every limit for a machine slower still.
const SLOWNESS = Number(process.env.TARNBECK_E2E_SLOW) > 0 ? Number(process.env.TARNBECK_E2E_SLOW) : 1;
export const GIT_WORK_MS = 60_000;
const DEFAULT_WAIT_MS = 10_000;

// A limit above the default marks a wait on git or on the program's start.
export function waitLimit(timeoutMs = DEFAULT_WAIT_MS) {
  return (timeoutMs > DEFAULT_WAIT_MS ? Math.max(timeoutMs, GIT_WORK_MS) : timeoutMs) * SLOWNESS;
}

// The failure texts the page shows: its failure banner and the alert lines of its dialogs.
const SHOWN_FAILURES = `[...document.querySelectorAll('.failure [role=alert], [role=dialog] [role=alert]')]
  .map((e) => e.textContent.replace(/\\s+/g, ' ').trim()).join(' | ') || null`;

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

async function waitForPort(port, deadline) {
  while (Date.now() < deadline) {
    const ok = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1', () => { socket.end(); resolve(true); });
      socket.on('error', () => resolve(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`WebKitWebDriver did not listen on ${port}`);
}

export function isolatedHome() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnbeck-e2e-'));
  const dirs = {
    root,
    home: path.join(root, 'home'),
    config: path.join(root, 'config'),
    data: path.join(root, 'data'),
    cache: path.join(root, 'cache'),
    app: path.join(root, 'tarnbeck'),
  };
  for (const dir of Object.values(dirs)) fs.mkdirSync(dir, { recursive: true });
  return dirs;
}

export async function startApp({ dirs = isolatedHome(), env = {}, args = [] } = {}) {
  const port = await freePort();
  const appEnv = {
    ...process.env,
    HOME: dirs.home,
    XDG_CONFIG_HOME: dirs.config,
    XDG_DATA_HOME: dirs.data,
    XDG_CACHE_HOME: dirs.cache,
    CONFIG_DIR: dirs.app,
    GIT_CONFIG_NOSYSTEM: '1',
    ...env,
  };
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: appEnv,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let log = '';
  driver.stdout.on('data', (d) => { log += d; });
  driver.stderr.on('data', (d) => { log += d; });
  await waitForPort(port, Date.now() + 15000);
  const base = `http://127.0.0.1:${port}`;

  async function wd(method, route, body) {
    const response = await fetch(base + route, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await response.json();
    if (!response.ok) throw new Error(`${method} ${route}: ${JSON.stringify(json.value ?? json)}`);
    return json.value;
  }

  let session;
  try {
    session = await wd('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary: executable, args: ['--automation', ...args] },
        },
      },
    });
  } catch (error) {
    driver.kill();
    throw new Error(`${error.message}\n${log}`);
  }
  const id = session.sessionId;

  const app = {
    dirs,
    env: appEnv,
    log: () => log,
    wd,
    id,
    async executeAsync(body, scriptArgs = []) {
      return wd('POST', `/session/${id}/execute/async`, {
        script: `const done = arguments[arguments.length - 1]; ${body}`,
        args: scriptArgs,
      });
    },
    async execute(body, scriptArgs = []) {
      return wd('POST', `/session/${id}/execute/sync`, { script: body, args: scriptArgs });
    },
    // Resolves with {value} or {error}: rejections keep their exact shape.
    async invoke(name, args = {}) {
      return app.executeAsync(
        `window.__TARNBECK_IPC__.invoke(arguments[0], arguments[1]).then(
           (value) => done({ value }), (error) => done({ error }));`,
        [name, args],
      );
    },
    async url() {
      return wd('GET', `/session/${id}/url`);
    },
    async find(css) {
      const element = await wd('POST', `/session/${id}/element`, { using: 'css selector', value: css });
      return Object.values(element)[0];
    },
    async click(css) {
      const element = await app.find(css);
      return wd('POST', `/session/${id}/element/${element}/click`, {});
    },
    // Types into the element as the keyboard would.
    async type(css, text) {
      const element = await app.find(css);
      return wd('POST', `/session/${id}/element/${element}/value`, { text });
    },
    async waitFor(predicateBody, timeoutMs = DEFAULT_WAIT_MS) {
      const deadline = Date.now() + waitLimit(timeoutMs);
      while (Date.now() < deadline) {
        if (await app.execute(predicateBody)) return true;
        await new Promise((r) => setTimeout(r, 100));
      }
      throw new Error(`timed out waiting for: ${predicateBody}`);
    },
    // A wait on work that git does: a minute (scaled), but a failure text that the page did not
    // show when the wait began ends it at once with that text.
    async waitForGit(predicateBody, timeoutMs = GIT_WORK_MS) {
      const before = await app.execute(`return ${SHOWN_FAILURES};`);
      const deadline = Date.now() + waitLimit(timeoutMs);
      while (Date.now() < deadline) {
        const [done, failure] = await app.execute(`return [Boolean((() => { ${predicateBody} })()), ${SHOWN_FAILURES}];`);
        if (done) return true;
        if (failure !== null && failure !== before) throw new Error(`the page shows "${failure}" while waiting for: ${predicateBody}`);
        await new Promise((r) => setTimeout(r, 100));
      }
      throw new Error(`timed out waiting for: ${predicateBody}`);
    },
    async screenshot(name) {
      // Painting without accelerated compositing, WebKit answers a snapshot only once the page
      // paints again: an invisible change on every frame for a moment gives it that paint.
      await app.execute(`
        const dot = document.createElement('div');
        dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none';
        document.body.append(dot);
        let frames = 0;
        (function step() {
          dot.style.transform = 'translateX(' + (frames % 2) + 'px)';
          if (++frames < 60) requestAnimationFrame(step); else dot.remove();
        })();`);
      const png = await wd('GET', `/session/${id}/screenshot`);
      fs.mkdirSync(screenshotDir, { recursive: true });
      const file = path.join(screenshotDir, `${name}.png`);
      fs.writeFileSync(file, Buffer.from(png, 'base64'));
      return file;
    },
    // Whether the program still answers; false once it has ended.
    async alive() {
      try {
        await wd('GET', `/session/${id}/url`);
        return true;
      } catch {
        return false;
      }
    },
    // Collects the page's events of `name` into window.__events[name].
    async record(name) {
      await app.execute(`
        window.__events = window.__events || {};
        window.__events[arguments[0]] = [];
        window.__TARNBECK_IPC__.listen(arguments[0], (p) => window.__events[arguments[0]].push(p));`, [name]);
    },
    async recorded(name) {
      return app.execute('return (window.__events || {})[arguments[0]] || [];', [name]);
    },
    async close() {
      try {
        if (await app.alive()) await wd('DELETE', `/session/${id}`);
      } finally {
        driver.kill();
        await new Promise((r) => driver.once('exit', r));
      }
    },
  };
  return app;
}

// A stand-in for the desktop's default handlers: every address the system is asked to open
// lands in a log file.
export function installRecordingHandler(dirs) {
  const log = path.join(dirs.root, 'opened.log');
  const script = path.join(dirs.root, 'record-open.sh');
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
  const apps = path.join(dirs.data, 'applications');
  fs.mkdirSync(apps, { recursive: true });
  const types = ['x-scheme-handler/https', 'x-scheme-handler/http', 'x-scheme-handler/file',
    'text/plain', 'inode/directory', 'application/octet-stream'];
  fs.writeFileSync(path.join(apps, 'recorder.desktop'),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${script} %u\nMimeType=${types.join(';')};\n`);
  fs.writeFileSync(path.join(dirs.config, 'mimeapps.list'),
    `[Default Applications]\n${types.map((t) => `${t}=recorder.desktop`).join('\n')}\n`);
  return () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8') : '');
}

// A private session bus with an unlocked keyring on it, so the program's secrets go to a real
// Secret Service and nothing waits on a prompt.
export function startKeyring(dirs) {
  const runtime = path.join(dirs.root, 'run');
  fs.mkdirSync(runtime, { mode: 0o700 });
  const [address, pid] = execFileSync('dbus-daemon', ['--session', '--fork', '--print-address=1', '--print-pid=1'], {
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'ignore'],
  }).trim().split('\n');
  const env = { ...process.env, HOME: dirs.home, XDG_RUNTIME_DIR: runtime, DBUS_SESSION_BUS_ADDRESS: address };
  execFileSync('gnome-keyring-daemon', ['--unlock', '--components=secrets', '--daemonize'], {
    env,
    input: 'mot de passe du test',
    stdio: ['pipe', 'ignore', 'inherit'],
  });
  return { env: { XDG_RUNTIME_DIR: runtime, DBUS_SESSION_BUS_ADDRESS: address }, stop: () => process.kill(Number(pid)) };
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Presses and releases each key in turn, as typing does, into whatever has the focus.
export async function keys(app, ...values) {
  await app.wd('POST', `/session/${app.id}/actions`, {
    actions: [{ type: 'key', id: 'keyboard', actions: values.flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]) }],
  });
  await app.wd('DELETE', `/session/${app.id}/actions`);
}

// A key pressed with a modifier held, such as Ctrl+K.
export async function chord(app, modifier, key) {
  await app.wd('POST', `/session/${app.id}/actions`, {
    actions: [{
      type: 'key', id: 'keyboard',
      actions: [{ type: 'keyDown', value: modifier }, { type: 'keyDown', value: key }, { type: 'keyUp', value: key }, { type: 'keyUp', value: modifier }],
    }],
  });
  await app.wd('DELETE', `/session/${app.id}/actions`);
}

// Pointer actions over the middle of the element, such as presses of its buttons.
export async function pointer(app, element, actions) {
  await app.execute('document.querySelector(arguments[0])?.scrollIntoView({ block: "nearest" });', [element]);
  const origin = await app.wd('POST', `/session/${app.id}/element`, { using: 'css selector', value: element });
  await app.wd('POST', `/session/${app.id}/actions`, {
    actions: [{
      type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: [{ type: 'pointerMove', origin, x: 0, y: 0 }, ...actions],
    }],
  });
  await app.wd('DELETE', `/session/${app.id}/actions`);
}

export const press = (button) => [{ type: 'pointerDown', button }, { type: 'pointerUp', button }];
export const doubleClick = (app, element) => pointer(app, element, [...press(0), ...press(0)]);

// Right after a reload the window may not take clicks for a moment.
export async function clickSoon(app, css) {
  const deadline = Date.now() + 10000;
  for (;;) {
    try {
      await app.execute('document.querySelector(arguments[0])?.scrollIntoView({ block: "center" });', [css]);
      return await app.click(css);
    } catch (error) {
      if (Date.now() > deadline) throw error;
      await sleep(200);
    }
  }
}

// The native confirmation is a window of its own: the user presses its action button from the
// keyboard (the focus starts on "Conserver").
export async function confirmNatively(title) {
  const name = `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`;
  let window = null;
  const deadline = Date.now() + waitLimit(20_000);
  while (!window && Date.now() < deadline) {
    try {
      window = execFileSync('xdotool', ['search', '--name', name], { encoding: 'utf8' }).trim().split('\n')[0];
    } catch {
      await sleep(100);
    }
  }
  if (!window) throw new Error(`no confirmation "${title}"`);
  await sleep(300);
  execFileSync('xdotool', ['windowfocus', '--sync', window]);
  execFileSync('xdotool', ['key', '--clearmodifiers', 'Tab', 'space']);
  const closing = Date.now() + waitLimit();
  while (Date.now() < closing) {
    try {
      execFileSync('xdotool', ['search', '--name', name], { encoding: 'utf8' });
      await sleep(100);
    } catch {
      return;
    }
  }
  throw new Error(`the confirmation "${title}" stayed open`);
}

// Adds the repository, reopens the window with it as the only tab and shows its graph.
export async function openRepositoryTab(app, repo) {
  const added = await app.invoke('add_existing_repository', { path: repo });
  if (!added.value) throw new Error(JSON.stringify(added.error));
  await app.invoke('set_open_tabs', { tabs: [added.value.path] });
  await app.execute('window.location.reload();');
  await sleep(500);
  await app.waitFor('return document.querySelector(".tab-bar .open") !== null');
  await app.click('.tab-bar .open');
  await app.waitFor('return document.querySelector("[role=grid][aria-label=\'Historique des commits\']") !== null');
}

// Marks the first element matching `css` whose text holds `text`, once it shows, so WebDriver
// can reach it.
export async function mark(app, css, text) {
  await app.waitFor(`document.querySelectorAll('[data-e2e]').forEach((e) => e.removeAttribute('data-e2e'));
    const element = [...document.querySelectorAll(${JSON.stringify(css)})].find((e) => e.textContent.includes(${JSON.stringify(text)}));
    if (element) element.setAttribute('data-e2e', '');
    return Boolean(element);`);
  return '[data-e2e]';
}

// Marks the first element matching `css` whose accessible name (or, without one, its text) is
// exactly `name`, once it shows, so WebDriver can reach it.
export async function markNamed(app, css, name) {
  await app.waitFor(`document.querySelectorAll('[data-e2e]').forEach((e) => e.removeAttribute('data-e2e'));
    const element = [...document.querySelectorAll(${JSON.stringify(css)})]
      .find((e) => (e.getAttribute('aria-label') ?? e.textContent.trim()) === ${JSON.stringify(name)});
    if (element) element.setAttribute('data-e2e', '');
    return Boolean(element);`);
  return '[data-e2e]';
}

// The window's size as the user would set it; the page lays itself out again.
export async function resizeWindow(app, width, height) {
  await app.wd('POST', `/session/${app.id}/window/rect`, { width, height });
  await app.waitFor(`return window.outerWidth === ${width} && window.outerHeight === ${height}`);
  await sleep(500);
}

// Lists that scroll on their own are not brought into view by the driver.
export async function clickInView(app, css) {
  await app.execute('document.querySelector(arguments[0])?.scrollIntoView({ block: "nearest" });', [css]);
  return app.click(css);
}

// A real right click through X: one sent through WebDriver's actions leaves the keyboard of
// later typing without Shift and accents.
export async function rightClick(app, css) {
  const [x, y] = await app.execute(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
    return [Math.round(window.screenX + r.left + r.width / 2), Math.round(window.screenY + r.top + r.height / 2)];`, [css]);
  execFileSync('xdotool', ['mousemove', String(x), String(y), 'click', '3']);
}

// The whole X screen, splash windows included (WebDriver sees only the main web view).
// ImageMagick is called by its full path: a stand-in `convert` may come first on PATH.
export function screenshotScreen(name) {
  fs.mkdirSync(screenshotDir, { recursive: true });
  const file = path.join(screenshotDir, `${name}.png`);
  execFileSync('/usr/bin/import', ['-window', 'root', file]);
  return file;
}

// The colour of one pixel of a PNG as "#rrggbb".
export function pixel(file, x, y) {
  const out = execFileSync('/usr/bin/convert', [file, '-format', `%[hex:p{${x},${y}}]`, 'info:'], { encoding: 'utf8' });
  return `#${out.trim().slice(0, 6).toLowerCase()}`;
}

// A notification daemon on the bus of `env` (a keyring's), built from notification_daemon.c:
// `shown()` lists the {title, body} of every desktop notification the program sent it.
export async function startNotificationDaemon(dirs, env) {
  const binary = path.join(dirs.root, 'notification-daemon');
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'gio-2.0'], { encoding: 'utf8' }).trim().split(/\s+/);
  execFileSync('cc', ['-o', binary, path.join(import.meta.dirname, 'notification_daemon.c'), ...flags]);
  const daemon = spawn(binary, [], { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'inherit'] });
  let output = '';
  daemon.stdout.on('data', (d) => { output += d; });
  const deadline = Date.now() + 10000;
  while (!output.startsWith('ready\n')) {
    if (Date.now() > deadline) throw new Error('the notification daemon did not take its name');
    await new Promise((r) => setTimeout(r, 50));
  }
  const stopped = new Promise((r) => daemon.once('exit', r));
  return {
    shown: () => output.split('\n').slice(1, -1).map((line) => JSON.parse(line)),
    stop: async () => {
      daemon.kill();
      await stopped;
    },
  };
}
