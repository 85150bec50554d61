// Shared set-up of the whole-document browser tests: the real start document built with Vite and
// served on loopback, the fake operator server, and Debian's Chromium driven headless.
import { execFileSync } from 'node:child_process';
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
} from './common.js';

export { KEY_ID, SECRET_HEX, refusedEndpoint, repoRoot, screenshotDir, skipReason };

/** The production build of the start document, with the registration link on loopback. */
function buildDocument(registrationUrl) {
  const outDir = mkdtempSync(path.join(tmpdir(), 'zarn-web-'));
  execFileSync(process.execPath, [path.join(repoRoot, 'node_modules/vite/bin/vite.js'), 'build'], {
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

/** Page server, fake operator and browser for one test file. Call from `before`; `close` from `after`. */
export async function startWorld() {
  const site = await serveStatic(null, { '/signup': '<!DOCTYPE html><title>signup</title>' });
  const outDir = buildDocument(`${site.url}signup`);
  site.serve(outDir);
  const operator = await startOperator();
  const browser = await launchChromium();

  return {
    operator,
    browser,
    siteUrl: site.url,

    /**
     * A fresh context (empty web storage) with the document loaded.
     * `storage` is put into web storage before the document's script runs; `colorScheme` is the
     * desktop preference the page sees ('light' or 'dark').
     */
    async openApp({ storage = {}, language = 'en', colorScheme = 'light' } = {}) {
      const context = await browser.newContext({
        viewport: { width: 420, height: 820 },
        locale: 'en-US',
        colorScheme,
      });
      // Only loopback: anything else would leave the machine.
      await context.route(/^https?:\/\/(?!127\.0\.0\.1[:/])/, (route) => route.abort());
      await context.addInitScript(installRecorders);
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
      await page.goto(site.url);
      return page;
    },

    async close() {
      await browser.close().catch(() => {});
      await operator.stop();
      await site.close();
      rmSync(outDir, { recursive: true, force: true });
    },
  };
}
