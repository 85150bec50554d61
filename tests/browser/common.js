// What every browser test shares: where things are, whether Chromium is there, the fake
// operator server's process and default key, screenshots, and a refused address.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const chromiumPath = '/usr/bin/chromium';

/** Why these tests cannot run here, or false when they can. */
export const skipReason = (() => {
  if (!existsSync(chromiumPath)) return `${chromiumPath} is missing (apt-get install -y chromium)`;
  if (!existsSync(path.join(repoRoot, 'node_modules/playwright-core')))
    return 'playwright-core is not installed (npm ci)';
  return false;
})();

/** Debian's Chromium, headless, on a fresh temporary profile that Playwright makes for it. */
export async function launchChromium() {
  const { chromium } = await import('playwright-core');
  return chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

/** The fake operator's default key. */
export const KEY_ID = 'zak_test';
export const SECRET_HEX = '7e57c0de'.repeat(8);

/** Starts tests/servers/fake_operator.py on loopback; resolves once it listens. */
export function startOperator() {
  const script = path.join(repoRoot, 'tests/servers/fake_operator.py');
  const child = spawn('/usr/bin/python3', [script, '--port', '0', '--host', '127.0.0.1'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`fake operator exited early (${code})`)));
    createInterface({ input: child.stdout }).on('line', (line) => {
      const match = /^READY (\d+)$/.exec(line.trim());
      if (match) resolve(new Operator(`http://127.0.0.1:${match[1]}`, child));
    });
  });
}

/** Steering and observing tests/servers/fake_operator.py through its control API. */
export class Operator {
  constructor(url, child) {
    this.url = url;
    this.child = child;
  }

  async control(method, what, body) {
    const response = await fetch(`${this.url}/__control/${what}`, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await response.json();
    if (!response.ok) throw new Error(`control ${method} ${what}: ${JSON.stringify(json)}`);
    return json;
  }

  reset() {
    return this.control('POST', 'reset');
  }

  /** One override or a list of them: {path, method, status, json, raw, empty, html, delay_ms, dead, held, times}. */
  behave(behaviour) {
    return this.control('POST', 'behaviour', behaviour);
  }

  /** Lets requests held by "held" behaviours be answered (and "dead" ones go unanswered). Only
   *  requests that have arrived are let go: wait for them with `arrived` first. */
  release() {
    return this.control('POST', 'release');
  }

  /** Resolves once `count` requests to `apiPath` have arrived (held ones included). */
  async arrived(apiPath, count = 1) {
    for (const deadline = Date.now() + 10_000; Date.now() < deadline;) {
      if ((await this.requests(apiPath)).length >= count) return;
      await new Promise((resolve) => setTimeout(resolve, 25));
    }
    throw new Error(`fewer than ${count} requests to ${apiPath} arrived`);
  }

  setState(fields) {
    return this.control('POST', 'state', fields);
  }

  /** Logged requests, preflights left out; optionally only those to one API path (or a path
   *  prefix ending in "*") and one method. */
  async requests(apiPath, method) {
    const all = await this.control('GET', 'requests');
    return all.filter(
      (entry) =>
        entry.method !== 'OPTIONS'
        && (method === undefined || entry.method === method)
        && (apiPath === undefined
          || (apiPath.endsWith('*')
            ? (entry.api_path ?? '').startsWith(apiPath.slice(0, -1))
            : entry.api_path === apiPath)),
    );
  }

  stop() {
    return new Promise((resolve) => {
      if (this.child.exitCode !== null) {
        resolve();
        return;
      }
      this.child.removeAllListeners('exit');
      this.child.once('exit', () => resolve());
      this.child.kill('SIGTERM');
    });
  }
}

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
};

/**
 * A static server on 127.0.0.1 for a built page: `/` is index.html, nothing outside the directory
 * is served. The directory may be given later with `serve(dir)` (a build that needs the server's
 * address first); `pages` answers fixed paths with the HTML given. Resolves to {url, serve, close}.
 */
export function serveStatic(dir = null, pages = {}) {
  let root = dir;
  const server = http.createServer((request, response) => {
    const urlPath = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    if (Object.hasOwn(pages, urlPath)) {
      response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end(pages[urlPath]);
      return;
    }
    const relative = urlPath === '/' ? 'index.html' : urlPath.replace(/^\/+/, '');
    const file = root && path.resolve(root, relative);
    if (!file || !file.startsWith(root + path.sep) || !existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {
      'Content-Type': CONTENT_TYPES[path.extname(file)] ?? 'application/octet-stream',
      'Cache-Control': 'no-store',
    });
    response.end(readFileSync(file));
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () =>
      resolve({
        url: `http://127.0.0.1:${server.address().port}/`,
        serve: (directory) => {
          root = directory;
        },
        close: () =>
          new Promise((done) => {
            server.closeAllConnections();
            server.close(() => done());
          }),
      }),
    );
  });
}

/** A loopback address on which nothing listens (a port that was just free). */
export async function refusedEndpoint() {
  const server = http.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return `http://127.0.0.1:${port}`;
}

/** Where screenshots go: $ZARN_ARTIFACTS/screenshots (default build/artifacts/screenshots). */
export function screenshotDir() {
  const base = process.env.ZARN_ARTIFACTS || path.join(repoRoot, 'build/artifacts');
  const dir = path.join(base, 'screenshots');
  mkdirSync(dir, { recursive: true });
  return dir;
}
