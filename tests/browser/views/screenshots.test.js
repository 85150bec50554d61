// Full-height pictures of every tab view in English and Chinese, for a look
// by eye; they land in $ZARN_ARTIFACTS/screenshots.
import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { closePage, screenshotDir, skipReason, startWorld } from './support.js';

/** How to bring each view into a settled, representative state. */
const views = [
  {
    tab: 'home',
    settle: (page) => page.waitForFunction(() => document.querySelector('#h-server-ico .spinner') === null),
  },
  { tab: 'strategy', settle: async () => {} },
  {
    tab: 'risk',
    settle: async (page) => {
      await page.waitForFunction(() => document.querySelector('#r-list .skel') === null);
      await page.click('#ev-run');
      await page.waitForFunction(() => !document.querySelector('#ev-out').hidden);
    },
  },
  {
    tab: 'ai',
    settle: (page) => page.waitForFunction(() => document.getElementById('p-cond').value !== ''),
  },
  { tab: 'me', settle: async () => {} },
];

describe('view screenshots', { skip: skipReason }, () => {
  let world;
  before(async () => {
    world = await startWorld();
    await world.operator.setState({
      agent_config: { enabled: true, period_min: 30, conditions: 'position drawdown > 5%', task: '' },
    });
  });
  after(async () => {
    await world?.close();
  });

  for (const language of ['en', 'zh']) {
    for (const { tab, settle } of views) {
      test(`${tab} (${language})`, async () => {
        const page = await world.openPage({ language });
        try {
          await world.mount(page, tab);
          await settle(page);
          // Grow the window to the whole view so one picture holds it.
          const height = await page.evaluate(() => document.getElementById('content').scrollHeight);
          await page.setViewportSize({ width: 420, height: Math.max(820, Math.ceil(height)) });
          const file = path.join(screenshotDir(), `view-${tab}-${language}.png`);
          await page.screenshot({ path: file, animations: 'disabled' });
          assert.ok(statSync(file).size > 0);
          assert.deepEqual(page.pageErrors, []);
        } finally {
          await closePage(page);
        }
      });
    }
  }
});
