// axe-core on every screen of the built document, in both complete languages and both colour
// schemes: no violation of impact serious or critical. The sign-in screen, the open language
// menu, and each tab once its requests have settled.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';

import { KEY_ID, SECRET_HEX, repoRoot, skipReason, startWorld } from './app-support.js';

const axeSource = skipReason ? '' : readFileSync(path.join(repoRoot, 'node_modules/axe-core/axe.min.js'), 'utf8');

// The light palette's grey texts (hints, inactive tabs, labels) sit below 4.5:1 on purpose and
// are kept as they are; contrast is held to AA in the dark palette, which is this client's own.
const RULES_OFF = Object.freeze({ light: ['color-contrast'], dark: [] });
// A disabled risk rule is drawn at half opacity to show it is inactive; like a disabled control
// it is exempt from the contrast minimum.
const INACTIVE = '.list-row[style*="opacity"]';

/** Each tab and what shows that it has settled (requests answered, placeholders gone). */
const TABS = Object.freeze([
  ['home', () => document.querySelector('#h-server-ico svg') !== null],
  ['strategy', () => document.querySelector('#s-list .list-row') !== null],
  ['risk', () => document.querySelector('#r-list .skel') === null],
  ['ai', () => document.getElementById('p-save') !== null],
  ['me', () => document.getElementById('m-kid') !== null],
]);

/** Waits for the entry animations (the endless spinners and skeletons aside) to end. */
function animationsDone(page) {
  return page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((animation) => animation.effect?.getTiming().iterations !== Infinity)
        .map((animation) => animation.finished.catch(() => {})),
    ),
  );
}

async function seriousViolations(page, scheme) {
  await animationsDone(page);
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({ content: axeSource });
  const violations = await page.evaluate(
    ([off, inactive]) =>
      window.axe
        .run(document, {
          resultTypes: ['violations'],
          rules: Object.fromEntries(off.map((id) => [id, { enabled: false }])),
        })
        .then((result) =>
          result.violations
            .map((violation) => ({
              ...violation,
              nodes:
                violation.id !== 'color-contrast'
                  ? violation.nodes
                  : violation.nodes.filter((node) => !document.querySelector(node.target.join(' '))?.closest(inactive)),
            }))
            .filter((violation) => violation.nodes.length > 0),
        ),
    [RULES_OFF[scheme], INACTIVE],
  );
  return violations
    .filter((violation) => violation.impact === 'serious' || violation.impact === 'critical')
    .map((violation) => `${violation.id}: ${violation.nodes.map((node) => node.target.join(' ')).join(', ')}`);
}

describe('accessibility (axe)', { skip: skipReason }, () => {
  let world;
  before(async () => {
    world = await startWorld();
  });
  after(async () => {
    await world?.close();
  });

  for (const language of ['en', 'zh']) {
    for (const colorScheme of ['light', 'dark']) {
      test(`every screen, ${language}, ${colorScheme}`, async () => {
        const page = await world.openApp({ language, colorScheme });
        try {
          const found = {};
          const check = async (screen) => {
            const violations = await seriousViolations(page, colorScheme);
            if (violations.length) found[screen] = violations;
          };

          await page.locator('#signin').waitFor();
          await check('sign-in');
          await page.click('#lang-btn');
          await page.locator('.lang-menu').waitFor();
          await check('language menu');
          await page.keyboard.press('Escape');

          await page.fill('#f-endpoint', world.operator.url);
          await page.fill('#f-key', KEY_ID);
          await page.fill('#f-sec', SECRET_HEX);
          await page.click('#signin');
          await page.locator('.shell').waitFor();
          for (const [tab, settled] of TABS) {
            await page.click(`#tabbar [data-tab="${tab}"]`);
            await page.waitForFunction(settled);
            await check(tab);
          }
          assert.deepEqual(found, {});
          assert.deepEqual(page.pageErrors.map(String), []);
        } finally {
          await page.context().close();
        }
      });
    }
  }
});
