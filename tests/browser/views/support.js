// Shared set-up of the view tests: the test page built with Vite and served
// on loopback, the fake operator server, and a headless Chromium.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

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
} from '../common.js';

export { KEY_ID, SECRET_HEX, refusedEndpoint, repoRoot, screenshotDir, skipReason };

const harnessRoot = path.join(repoRoot, 'tests/browser/views');

/** A sign-in record as the server's /api/me gives it for the default key. */
export const DEFAULT_ME = Object.freeze({
  tier: 'pro',
  tier_label: 'Pro',
  strategies: 'grid_v2,okx_daemon',
  rate_per_min: 120,
  expires: 1767225600,
  created: 1735689600,
  status: 'active',
  key_id: KEY_ID,
});

/** Builds the test page into a fresh directory; returns the directory. */
function buildPage() {
  const outDir = mkdtempSync(path.join(tmpdir(), 'zarn-views-page-'));
  return new Promise((resolve, reject) => {
    const child = spawn(
      process.execPath,
      [
        path.join(repoRoot, 'node_modules/vite/bin/vite.js'),
        'build',
        harnessRoot,
        '--outDir',
        outDir,
        '--emptyOutDir',
        '--logLevel',
        'warn',
        '--base',
        '/',
        '--bypass-lock', // test files build side by side, each into its own directory
      ],
      { cwd: repoRoot, stdio: ['ignore', 'pipe', 'pipe'] },
    );
    let output = '';
    child.stdout.on('data', (chunk) => {
      output += chunk;
    });
    child.stderr.on('data', (chunk) => {
      output += chunk;
    });
    child.on('error', reject);
    child.on('exit', (code) => {
      if (code === 0) resolve(outDir);
      else reject(new Error(`building the test page failed (${code}):\n${output}`));
    });
  });
}

/**
 * Everything one test file needs: page server, fake operator, browser.
 * Call from `before`; `close` from `after`.
 */
export async function startWorld() {
  const pageDir = await buildPage();
  const site = await serveStatic(pageDir);
  const operator = await startOperator();
  const browser = await launchChromium();

  const world = {
    operator,
    browser,
    siteUrl: site.url,

    /** The session the views get by default: the fake server's own key. */
    session(overrides = {}) {
      return { endpoint: operator.url, keyId: KEY_ID, secretHex: SECRET_HEX, me: { ...DEFAULT_ME }, ...overrides };
    },

    /**
     * A fresh browser context with the test page loaded in `language`.
     * Options: clock (install fake timers before the page loads), permissions.
     */
    async openPage({ language = 'en', clock = false, permissions = [] } = {}) {
      const context = await browser.newContext({ viewport: { width: 420, height: 820 }, locale: 'en-US' });
      if (permissions.length) await context.grantPermissions(permissions, { origin: site.url });
      await context.addInitScript((code) => {
        localStorage.setItem('zarn.lang', code);
      }, language);
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (error) => errors.push(error));
      if (clock) await page.clock.install();
      await page.goto(site.url);
      await page.waitForFunction(() => document.documentElement.dataset.harness === 'ready');
      page.pageErrors = errors;
      return page;
    },

    /** Builds a view on the page; `session` overrides parts of the default session. */
    async mount(page, tab, session = world.session()) {
      await page.evaluate(([t, s]) => window.harness.mount(t, s), [tab, session]);
    },

    /**
     * Lets requests held by a "dead" behaviour go (unanswered) until the page
     * shows the effect. A request may reach the server just after a release,
     * so the release is repeated until `condition` holds on the page.
     */
    async releaseUntil(page, condition, arg) {
      for (;;) {
        await operator.control('POST', 'release');
        try {
          await page.waitForFunction(condition, arg, { timeout: 250 });
          return;
        } catch (error) {
          if (error?.name !== 'TimeoutError') throw error;
        }
      }
    },

    async close() {
      await browser.close().catch(() => {});
      await operator.stop();
      await site.close();
      rmSync(pageDir, { recursive: true, force: true });
    },
  };
  return world;
}

/** Closes the page's context. */
export async function closePage(page) {
  await page.context().close();
}

/** Texts of the page's translation table, for expectations in any language. */
export function tr(page, key, params) {
  return page.evaluate(([k, p]) => window.harness.translate(k, p), [key, params]);
}

/** Waits for a toast with this text; resolves to its {text, kind}. */
export async function waitForToast(page, text) {
  const handle = await page.waitForFunction((want) => window.__toasts.find((toast) => toast.text === want), text);
  return handle.jsonValue();
}

/** Every toast raised so far. */
export function toasts(page) {
  return page.evaluate(() => window.__toasts);
}
