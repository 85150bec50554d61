// Shared set-up of the whole-document browser tests: the real start document built with Vite and
// served on loopback, the fake operator server, and Debian's Chromium driven headless.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, afterEach, before, beforeEach } from 'node:test';

import {
  KEY_ID,
  SECRET_HEX,
  launchChromium,
  refusedEndpoint,
  repoRoot,
  screenshotDir,
  serveStatic,
  skipReason,
  startOperator,
} from './common.js';

export { KEY_ID, SECRET_HEX, refusedEndpoint, repoRoot, screenshotDir, skipReason };

/** The production build of the start document, with the registration link on loopback. */
function buildDocument(registrationUrl) {
  const outDir = mkdtempSync(path.join(tmpdir(), 'zarn-web-'));
  // Test files run side by side, each building its own copy into a directory of its own; Vite's
  // lock against a second build of one project would fail all but the first.
  execFileSync(process.execPath, [path.join(repoRoot, 'node_modules/vite/bin/vite.js'), 'build', '--bypass-lock'], {
    cwd: repoRoot,
    env: { ...process.env, ZARN_WEB_OUT: outDir, ZARN_REGISTRATION_URL: registrationUrl },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  return outDir;
}

// Records every toast, every removal and every view put into the content area, so tests can
// read them after the fact instead of racing the timers.
function installRecorders() {
  window.__log = { toastsAdded: [], toastsRemoved: [], viewsBuilt: 0 };
  const watch = () => {
    const host = document.getElementById('toast-host');
    if (!host) return; // not the start document
    new MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.addedNodes) {
          if (node.nodeType === 1 && node.classList.contains('toast')) {
            window.__log.toastsAdded.push({
              text: node.textContent,
              kind: node.classList.contains('err') ? 'err' : 'ok',
            });
          }
        }
        for (const node of record.removedNodes) {
          if (node.nodeType === 1 && node.classList.contains('toast'))
            window.__log.toastsRemoved.push(node.textContent);
        }
      }
    }).observe(host, { childList: true });
    new MutationObserver((records) => {
      for (const record of records) {
        // The record's target, not the node's parent: a view replaced at once has no parent left.
        if (record.target.id !== 'content') continue;
        for (const node of record.addedNodes) {
          if (node.nodeType === 1) window.__log.viewsBuilt += 1;
        }
      }
    }).observe(document.getElementById('app'), { childList: true, subtree: true });
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', watch);
  else watch();
}

/**
 * A stand-in for the host's bridge, put in place before the document's script runs: the store
 * file and the keyring in memory, HTTP through the page's own fetch. `window.__host` shows the
 * store file as last saved, the keyring and the operations called, and steers it: `fail` maps an
 * operation to the text it refuses with; with `holdClears` every keyring clear waits until
 * `releaseClear()` lets the oldest waiting one finish.
 */
function installFakeHost({ file = {}, keyring = [], fail = {}, holdClears = false }) {
  const copy = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  const host = { file: copy(file), keyring: copy(keyring), fail: { ...fail }, calls: [], heldClears: [] };
  host.releaseClear = () => host.heldClears.shift()?.();
  window.__host = host;
  let data = copy(file);
  const exchanges = new Map();
  let nextRid = 1;
  const bytesOf = (base64) => Uint8Array.from(atob(base64), (ch) => ch.charCodeAt(0));
  const base64Of = (bytes) => btoa(String.fromCharCode(...bytes));

  const operations = {
    'store.load': () => 1,
    'store.get': ({ key }) => [Object.hasOwn(data, key) ? data[key] : null, Object.hasOwn(data, key)],
    'store.set': ({ key, value }) => {
      data[key] = value;
      return null;
    },
    'store.delete': ({ key }) => {
      const existed = Object.hasOwn(data, key);
      delete data[key];
      return existed;
    },
    'store.save': () => {
      host.file = copy(data);
      return null;
    },
    'secret.storeSecret': ({ endpoint, keyId, secret }) => {
      host.keyring = [{ endpoint, keyId, secret }];
      return null;
    },
    'secret.lookupSecret': ({ endpoint, keyId }) =>
      host.keyring.find((item) => item.endpoint === endpoint && item.keyId === keyId)?.secret ?? null,
    'secret.clearSecrets': async () => {
      if (holdClears) await new Promise((resolve) => host.heldClears.push(resolve));
      host.keyring = [];
      return null;
    },
    'http.fetch': (request) => {
      exchanges.set(nextRid, request);
      return nextRid++;
    },
    'http.fetchSend': async ({ rid }) => {
      const { method, url, headers, body } = exchanges.get(rid);
      const response = await fetch(url, { method, headers, body: body === null ? undefined : bytesOf(body) });
      exchanges.set(nextRid, [new Uint8Array(await response.arrayBuffer())]);
      const head = { status: response.status, statusText: response.statusText, url, rid: nextRid++ };
      return { ...head, headers: [...response.headers] };
    },
    // The whole body as one chunk, then the end; the last byte of each is the end flag.
    'http.fetchReadBody': ({ rid }) => {
      const chunk = exchanges.get(rid).shift();
      return base64Of(chunk ? [...chunk, 0] : [1]);
    },
    'http.fetchCancelBody': () => null,
  };
  window.__zarnBridge = {
    async invoke(operation, args) {
      host.calls.push(operation);
      if (Object.hasOwn(host.fail, operation)) throw host.fail[operation];
      if (!Object.hasOwn(operations, operation)) throw `no such operation: ${operation}`;
      return copy(await operations[operation](copy(args)));
    },
  };
}

/**
 * One world for the enclosing `describe`: started before its tests and closed after them, the
 * operator reset before each test, and after each test the pages it opened closed, failing the
 * test on any script error they raised. The returned handle is usable inside the tests.
 */
export function useWorld() {
  let world = null;
  before(async () => {
    world = await startWorld();
  });
  after(async () => {
    await world?.close();
  });
  beforeEach(async () => {
    await world.operator.reset();
  });
  afterEach(async () => {
    assert.deepEqual(await world.closePages(), [], 'no script errors on the page');
  });
  return {
    get operator() {
      return world.operator;
    },
    get siteUrl() {
      return world.siteUrl;
    },
    openApp: (options) => world.openApp(options),
  };
}

/** Page server, fake operator and browser for one test file. Call from `before`; `close` from `after`. */
export async function startWorld() {
  const site = await serveStatic(null, { '/signup': '<!DOCTYPE html><title>signup</title>' });
  let outDir = null;
  let operator = null;
  let browser;
  try {
    outDir = buildDocument(`${site.url}signup`);
    site.serve(outDir);
    operator = await startOperator();
    browser = await launchChromium();
  } catch (error) {
    // What has started would keep the test process alive, and the whole run waiting on it.
    await operator?.stop();
    await site.close();
    if (outDir) rmSync(outDir, { recursive: true, force: true });
    throw error;
  }
  const openPages = [];

  return {
    operator,
    browser,
    siteUrl: site.url,

    /**
     * A fresh context (empty web storage) with the document loaded.
     * `storage` is put into web storage before the document's script runs; `colorScheme` is the
     * desktop preference the page sees ('light' or 'dark'), `reducedMotion` whether the desktop
     * asks for less motion ('reduce' or 'no-preference'); `host` puts a stand-in for the host's
     * bridge in place (see installFakeHost).
     */
    async openApp({
      storage = {},
      language = 'en',
      colorScheme = 'light',
      reducedMotion = 'no-preference',
      host = null,
    } = {}) {
      const context = await browser.newContext({
        viewport: { width: 420, height: 820 },
        locale: 'en-US',
        colorScheme,
        reducedMotion,
      });
      // Only loopback: anything else would leave the machine.
      await context.route(/^https?:\/\/(?!127\.0\.0\.1[:/])/, (route) => route.abort());
      await context.addInitScript(installRecorders);
      if (host) await context.addInitScript(installFakeHost, host);
      const page = await context.newPage();
      // Seed web storage from a blank page of the same origin, before the document's script runs.
      await page.goto(`${site.url}signup`);
      await page.evaluate(
        ([entries, code]) => {
          localStorage.setItem('zarn.lang', code);
          for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
        },
        [storage, language],
      );
      page.pageErrors = [];
      page.on('pageerror', (error) => page.pageErrors.push(error));
      openPages.push(page);
      await page.goto(site.url);
      return page;
    },

    /** Closes every page opened since the last call; resolves to the script errors they raised. */
    async closePages() {
      const pages = openPages.splice(0);
      const errors = pages.flatMap((page) => page.pageErrors.map(String));
      await Promise.all(pages.map((page) => page.context().close()));
      return errors;
    },

    async close() {
      await browser.close().catch(() => {});
      await operator.stop();
      await site.close();
      rmSync(outDir, { recursive: true, force: true });
    },
  };
}
