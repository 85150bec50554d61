// Home view in Chromium: the subscription summary and the server health row.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { closePage, DEFAULT_ME, refusedEndpoint, skipReason, startWorld, tr } from './support.js';

describe('home view', { skip: skipReason }, () => {
  let world;
  before(async () => {
    world = await startWorld();
  });
  after(async () => {
    await world?.close();
  });

  async function summary(page) {
    return page.evaluate(() => {
      const text = (selector) => document.querySelector(selector).textContent;
      const title = document.querySelector('.grad-hero-title');
      return {
        title: title.textContent,
        titleColor: title.style.color,
        titleSize: title.style.fontSize,
        tier: text('#h-tier'),
        allowed: text('#h-allowed'),
        rate: text('#h-rate'),
        expires: text('#h-expires'),
      };
    });
  }

  /** Waits until the health row has left its loading state. */
  async function settledTitle(page, want) {
    await page.waitForFunction((text) => document.querySelector('#h-server-title')?.textContent === text, want);
  }

  const summaryCases = [
    {
      name: 'a wildcard first is unlimited whatever follows',
      me: { strategies: '*,grid_v2,arb_x' },
      allowed: 'home.unlimited',
    },
    { name: 'a wildcard second counts as an id', me: { strategies: 'grid_v2,*' }, allowed: '2' },
    { name: 'repeated ids count each time', me: { strategies: ' grid_v2 , grid_v2,arb_x ' }, allowed: '3' },
    { name: 'an empty list is zero', me: { strategies: '' }, allowed: '0' },
    { name: 'an absent list is zero', me: { strategies: undefined }, allowed: '0' },
    { name: 'commas and spaces only are zero', me: { strategies: ' , ,, ' }, allowed: '0' },
    { name: 'rate 0 is unlimited', me: { rate_per_min: 0 }, rate: 'home.unlimited' },
    { name: 'an absent rate is unlimited', me: { rate_per_min: undefined }, rate: 'home.unlimited' },
    { name: 'a rate is shown as received', me: { rate_per_min: 7.5 }, rate: '7.5' },
    { name: 'expires 0 never expires', me: { expires: 0 }, expires: 'home.never' },
    { name: 'an absent expiry never expires', me: { expires: undefined }, expires: 'home.never' },
    { name: 'without a label the tier id is the tier', me: { tier_label: undefined }, tier: 'pro' },
    { name: 'without label and tier a dash is the tier', me: { tier_label: undefined, tier: undefined }, tier: '—' },
  ];

  for (const language of ['en', 'zh']) {
    test(`summary rules (${language})`, async () => {
      const page = await world.openPage({ language });
      try {
        for (const c of summaryCases) {
          const me = { ...DEFAULT_ME, ...c.me };
          for (const [k, v] of Object.entries(me)) if (v === undefined) delete me[k];
          await world.mount(page, 'home', world.session({ me }));
          const got = await summary(page);
          const tier = c.tier ?? 'Pro';
          const textOf = async (want, fallback) => {
            if (want === undefined) return fallback;
            return want.startsWith('home.') ? tr(page, want) : want;
          };
          const expectedExpiry = await page.evaluate((s) => window.harness.formatDate(s), DEFAULT_ME.expires);
          assert.deepEqual(
            got,
            {
              title: await tr(page, 'home.tier', { tier }),
              titleColor: 'rgb(255, 255, 255)',
              titleSize: '20px',
              tier,
              allowed: await textOf(c.allowed, '2'),
              rate: await textOf(c.rate, '120'),
              expires: await textOf(c.expires, expectedExpiry),
            },
            c.name,
          );
        }
      } finally {
        await closePage(page);
      }
    });
  }

  test('a session without a record shows every fallback', async () => {
    const page = await world.openPage();
    try {
      await world.mount(page, 'home', world.session({ me: undefined }));
      assert.deepEqual(await summary(page), {
        title: '— subscription',
        titleColor: 'rgb(255, 255, 255)',
        titleSize: '20px',
        tier: '—',
        allowed: '0',
        rate: '∞',
        expires: 'Never',
      });
    } finally {
      await closePage(page);
    }
  });

  const healthCases = [
    { name: 'a healthy server', behaviour: null, healthy: true },
    { name: 'a 503 whose body says ok', behaviour: { status: 503, json: { ok: true } }, healthy: false },
    { name: 'ok as the text "true"', behaviour: { json: { ok: 'true' } }, healthy: false },
    { name: 'a body that is not JSON', behaviour: { raw: 'all good' }, healthy: false },
    { name: 'a refused connection', refused: true, healthy: false },
  ];

  for (const c of healthCases) {
    test(`health row: ${c.name}`, async () => {
      await world.operator.reset();
      if (c.behaviour) await world.operator.behave({ path: '/api/health', ...c.behaviour });
      const endpoint = c.refused ? await refusedEndpoint() : world.operator.url;
      const page = await world.openPage();
      try {
        await world.mount(page, 'home', world.session({ endpoint }));
        const title = await tr(page, c.healthy ? 'home.serverOk' : 'home.serverDown');
        await settledTitle(page, title);
        const row = await page.evaluate(() => {
          const holder = document.querySelector('#h-server-ico > span');
          return {
            colour: holder.style.color,
            icons: holder.querySelectorAll('svg').length,
            spinner: document.querySelectorAll('#h-server-ico .spinner').length,
            meta: document.querySelector('#h-server-meta').textContent,
          };
        });
        assert.equal(row.colour, c.healthy ? 'var(--ok)' : 'var(--danger)');
        assert.equal(row.icons, 1);
        assert.equal(row.spinner, 0);
        assert.match(row.meta, /^Last checked \d{1,2}:\d{2}:\d{2}\s(AM|PM)$/);
        if (!c.refused) assert.equal((await world.operator.requests('/api/health', 'GET')).length, 1);
      } finally {
        await closePage(page);
      }
    });
  }

  test('the time of day follows the browser locale, not the interface language', async () => {
    await world.operator.reset();
    const page = await world.openPage({ language: 'zh' });
    try {
      await world.mount(page, 'home');
      await settledTitle(page, '服务器正常');
      assert.match(await page.textContent('#h-server-meta'), /^最近检查 \d{1,2}:\d{2}:\d{2}\s(AM|PM)$/);
    } finally {
      await closePage(page);
    }
  });

  test('a re-check first returns to loading, and the check that finishes last decides', async () => {
    await world.operator.reset();
    // The first check (at build) is held by the server; the re-check is answered at once.
    await world.operator.behave({ path: '/api/health', method: 'GET', dead: true, times: 1 });
    const page = await world.openPage();
    try {
      await world.mount(page, 'home');
      const loading = await page.evaluate(() => ({
        title: document.querySelector('#h-server-title').textContent,
        meta: document.querySelector('#h-server-meta').textContent,
        spinner: (({ style }) => [style.width, style.height])(document.querySelector('#h-server-ico .spinner.dark')),
      }));
      assert.deepEqual(loading, { title: 'Loading…', meta: world.operator.url, spinner: ['16px', '16px'] });

      await page.click('#h-recheck');
      await settledTitle(page, 'Server healthy');
      assert.equal((await world.operator.requests('/api/health', 'GET')).length, 2);

      // Let the held first check fail now: it finishes last, so it decides.
      await world.releaseUntil(
        page,
        () => document.querySelector('#h-server-title').textContent === 'Cannot reach server',
      );

      // A third check shows the loading state again while it runs.
      await world.operator.behave({ path: '/api/health', method: 'GET', dead: true, times: 1 });
      await page.click('#h-recheck');
      await settledTitle(page, 'Loading…');
      assert.equal(await page.textContent('#h-server-meta'), world.operator.url);
      assert.equal(await page.locator('#h-server-ico .spinner.dark').count(), 1);
      await world.releaseUntil(
        page,
        () => document.querySelector('#h-server-title').textContent === 'Cannot reach server',
      );
      assert.deepEqual(page.pageErrors, []);
    } finally {
      await closePage(page);
    }
  });

  test('a tier label holding markup is shown as text', async () => {
    const evil = '<img src=x onerror="window.__pwned=1">';
    const page = await world.openPage();
    try {
      await world.mount(page, 'home', world.session({ me: { ...DEFAULT_ME, tier_label: evil } }));
      const result = await page.evaluate(() => ({
        tier: document.querySelector('#h-tier').textContent,
        title: document.querySelector('.grad-hero-title').textContent,
        images: document.querySelectorAll('#content img').length,
      }));
      assert.deepEqual(result, { tier: evil, title: `${evil} subscription`, images: 0 });
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
    } finally {
      await closePage(page);
    }
  });
});
