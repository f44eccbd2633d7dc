// A git server on 127.0.0.1 for the end-to-end flows: git's own `git http-backend` as a CGI
// program behind Basic authentication, serving the bare repositories under one folder.
//
//   const server = await startGitServer(root, { username: 'ann', password: 's3cret' });
//   server.url('/depot.git');    // http://127.0.0.1:<port>/depot.git
//   server.rate = 200_000;       // bytes per second in each direction; null for full speed
//   server.anonymousReads = true // fetches and clones without credentials, pushes with them
import { spawn } from 'node:child_process';
import http from 'node:http';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Writes `data` to `sink` in slices that keep to the server's current rate.
async function throttled(server, source, sink) {
  for await (const chunk of source) {
    let at = 0;
    while (at < chunk.length) {
      const rate = server.rate;
      const size = rate === null ? chunk.length - at : Math.max(1, Math.round(rate / 50));
      const slice = chunk.subarray(at, at + size);
      at += slice.length;
      if (!sink.write(slice)) await new Promise((r) => sink.once('drain', r));
      if (rate !== null) await sleep(20);
      if (sink.destroyed) return;
    }
  }
  sink.end();
}

function wantsPush(request, url) {
  return url.pathname.endsWith('/git-receive-pack') || url.searchParams.get('service') === 'git-receive-pack';
}

// The CGI answer: header lines, an empty line, then the body.
async function answer(backend, response, server) {
  const chunks = backend.stdout[Symbol.asyncIterator]();
  let head = Buffer.alloc(0);
  let end = -1;
  let separator = 0;
  while (end === -1) {
    const { value, done } = await chunks.next();
    if (done) {
      response.destroy();
      return;
    }
    head = Buffer.concat([head, value]);
    const found = [head.indexOf('\r\n\r\n'), head.indexOf('\n\n')].filter((at) => at !== -1);
    if (found.length > 0) {
      end = Math.min(...found);
      separator = head.indexOf('\r\n\r\n') === end ? 4 : 2;
    }
  }
  const headers = {};
  let status = 200;
  for (const line of head.subarray(0, end).toString('latin1').split(/\r?\n/)) {
    const colon = line.indexOf(':');
    const name = line.slice(0, colon).trim();
    const value = line.slice(colon + 1).trim();
    if (name.toLowerCase() === 'status') status = Number.parseInt(value, 10);
    else headers[name] = value;
  }
  response.writeHead(status, headers);
  const rest = head.subarray(end + separator);
  async function* body() {
    if (rest.length > 0) yield rest;
    for (;;) {
      const { value, done } = await chunks.next();
      if (done) return;
      yield value;
    }
  }
  await throttled(server, body(), response);
}

export async function startGitServer(root, { username, password, home }) {
  const expected = `Basic ${Buffer.from(`${username}:${password}`).toString('base64')}`;
  const server = {
    rate: null,
    anonymousReads: false,
    // Authorization headers seen, right or wrong, in the order they came.
    attempts: [],
    url: (path) => `http://127.0.0.1:${port}${path}`,
    close: () => new Promise((r) => httpServer.close(r)),
  };

  const httpServer = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    const authorization = request.headers.authorization;
    if (authorization !== undefined) server.attempts.push(authorization === expected);
    const allowed = authorization === expected || (server.anonymousReads && !wantsPush(request, url));
    if (!allowed) {
      request.resume();
      response.writeHead(401, { 'WWW-Authenticate': 'Basic realm="depots"', 'Content-Length': 0 });
      response.end();
      return;
    }
    const env = {
      PATH: process.env.PATH,
      HOME: home,
      GIT_CONFIG_NOSYSTEM: '1',
      GIT_CONFIG_GLOBAL: '/dev/null',
      GIT_PROJECT_ROOT: root,
      GIT_HTTP_EXPORT_ALL: '1',
      PATH_INFO: decodeURIComponent(url.pathname),
      QUERY_STRING: url.search.slice(1),
      REQUEST_METHOD: request.method,
      CONTENT_TYPE: request.headers['content-type'] ?? '',
      REMOTE_ADDR: '127.0.0.1',
      ...(request.headers['content-encoding'] ? { HTTP_CONTENT_ENCODING: request.headers['content-encoding'] } : {}),
      ...(request.headers['git-protocol'] ? { GIT_PROTOCOL: request.headers['git-protocol'] } : {}),
      // Only an authenticated user may push: the backend enables receive-pack for a named user.
      ...(authorization === expected ? { REMOTE_USER: username } : {}),
    };
    const backend = spawn('git', ['http-backend'], { env, stdio: ['pipe', 'pipe', 'ignore'] });
    void throttled(server, request, backend.stdin).catch(() => backend.kill());
    // A client that goes away (a stopped transfer) takes the backend with it.
    response.on('close', () => {
      if (!response.writableFinished) backend.kill();
    });
    backend.stdin.on('error', () => {});

    void answer(backend, response, server).catch(() => backend.kill());
    backend.on('error', () => response.destroy());
  });

  await new Promise((resolve) => httpServer.listen(0, '127.0.0.1', resolve));
  const { port } = httpServer.address();
  return server;
}
