// Strategies view in Chromium: row order and permission, and entitlement taps.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { closePage, DEFAULT_ME, skipReason, startWorld, toasts, waitForToast } from './support.js';

const CATALOG = ['sports_dc', 'okx_daemon', 'grid_v2', 'arb_x', 'trend_btc', 'vol_target', 'mean_rev', 'options_iv'];

describe('strategies view', { skip: skipReason }, () => {
  let world;
  let page;
  before(async () => {
    world = await startWorld();
    page = await world.openPage();
  });
  after(async () => {
    if (page) await closePage(page);
    await world?.close();
  });

  async function mountWith(strategies) {
    const me = { ...DEFAULT_ME, strategies };
    if (strategies === undefined) delete me.strategies;
    await world.mount(page, 'strategy', world.session({ me }));
  }

  /** Each row as [meta, permitted]; a permitted row must carry every mark of one. */
  async function rows() {
    return page.evaluate(() =>
      [...document.querySelectorAll('#s-list > .list-row')].map((row) => {
        const tap = row.classList.contains('tap');
        const pointer = row.style.cursor === 'pointer';
        const ok = row.querySelector('.lr-tail .pill.pill-ok .dot') !== null;
        const mute = row.querySelector('.lr-tail .pill.pill-mute') !== null;
        const marks = [tap, pointer, ok].filter(Boolean).length;
        if (marks !== 0 && marks !== 3) throw new Error(`half-permitted row ${row.outerHTML}`);
        if (ok === mute) throw new Error(`row without exactly one pill ${row.outerHTML}`);
        return {
          title: row.querySelector('.lr-title').textContent,
          meta: row.querySelector('.lr-meta').textContent,
          pill: row.querySelector('.lr-tail').textContent,
          permitted: ok,
        };
      }),
    );
  }

  const orderCases = [
    {
      name: 'a wildcard lists exactly the catalog, all permitted',
      strategies: 'zz_custom,*,grid_v2',
      want: CATALOG.map((id) => [id, true]),
    },
    { name: 'no strategies permits nothing', strategies: '', want: CATALOG.map((id) => [id, false]) },
    { name: 'an absent list permits nothing', strategies: undefined, want: CATALOG.map((id) => [id, false]) },
    {
      name: 'tier ids first in their order, each once, then the rest of the catalog',
      strategies: ' my_algo , trend_btc,my_algo,,grid_v2 ',
      want: [
        ['my_algo', true],
        ['trend_btc', true],
        ['grid_v2', true],
        ...CATALOG.filter((id) => !['trend_btc', 'grid_v2'].includes(id)).map((id) => [id, false]),
      ],
    },
  ];

  for (const c of orderCases) {
    test(`rows: ${c.name}`, async () => {
      await mountWith(c.strategies);
      const got = await rows();
      assert.deepEqual(
        got.map((row) => [row.meta.split('  ·  ')[0], row.permitted]),
        c.want,
      );
      for (const row of got) {
        assert.equal(row.pill, row.permitted ? 'Allowed' : 'Not in your tier');
      }
    });
  }

  test('catalog rows carry name and tag; an unknown id is its own title without a tag', async () => {
    await mountWith('my_algo,sports_dc');
    const [custom, sports, okx] = await rows();
    assert.deepEqual(custom, { title: 'my_algo', meta: 'my_algo', pill: 'Allowed', permitted: true });
    assert.deepEqual(sports, {
      title: 'Sports — Dixon-Coles',
      meta: 'sports_dc  ·  Poisson model + Kelly',
      pill: 'Allowed',
      permitted: true,
    });
    assert.deepEqual(okx, {
      title: 'OKX live daemon',
      meta: 'okx_daemon  ·  spot + perp',
      pill: 'Not in your tier',
      permitted: false,
    });
    assert.equal(await page.locator('#s-list-card.card.flush').count(), 1);
    assert.equal(
      await page.locator('.banner.banner-info > svg + span').textContent(),
      await page.evaluate(() => window.harness.translate('strat.list.note')),
    );
  });

  test('each tap asks once, with the id encoded as one path segment', async () => {
    await world.operator.reset();
    await mountWith('a b/c,grid_v2');
    const row = page.locator('#s-list > .list-row').first();
    await row.click();
    await row.click();
    // The server's key does not hold "a b/c": a denial names the strategy.
    await page.waitForFunction(() => window.__toasts.filter((t) => t.text === 'a b/c · Not in your tier').length === 2);
    const sent = await world.operator.requests('/api/entitlement/*', 'GET');
    assert.deepEqual(
      sent.map((entry) => entry.path),
      ['/api/entitlement/a%20b%2Fc', '/api/entitlement/a%20b%2Fc'],
    );
    assert.ok(sent.every((entry) => entry.verified));
    assert.ok((await toasts(page)).every((t) => t.kind === 'err'));

    await page.locator('#s-list > .list-row', { hasText: 'Grid v2' }).click();
    assert.deepEqual(await waitForToast(page, 'Grid v2 · Allowed'), { text: 'Grid v2 · Allowed', kind: 'ok' });
  });

  test('a tap on a row outside the tier sends nothing', async () => {
    await world.operator.reset();
    await mountWith('grid_v2');
    await page.locator('#s-list > .list-row', { hasText: 'Mean reversion' }).click();
    // A permitted tap afterwards proves the page is live; only its request arrives.
    await page.locator('#s-list > .list-row', { hasText: 'Grid v2' }).click();
    await waitForToast(page, 'Grid v2 · Allowed');
    const sent = await world.operator.requests('/api/entitlement/*', 'GET');
    assert.deepEqual(
      sent.map((entry) => entry.path),
      ['/api/entitlement/grid_v2'],
    );
  });

  test("the server's verdict wins over the tier, and the pill stays", async () => {
    await world.operator.reset();
    await world.operator.behave({ path: '/api/entitlement/grid_v2', json: { allowed: false } });
    await mountWith('grid_v2');
    await page.locator('#s-list > .list-row').first().click();
    assert.deepEqual(await waitForToast(page, 'Grid v2 · Not in your tier'), {
      text: 'Grid v2 · Not in your tier',
      kind: 'err',
    });
    assert.equal((await rows())[0].permitted, true);
  });

  const failureCases = [
    { name: 'a server error', behaviour: { status: 500 }, reason: 'http_500: internal' },
    { name: 'a refused key', behaviour: { status: 401 }, reason: 'unauthorized' },
    { name: 'a rate limit', behaviour: { status: 429 }, reason: 'rate_limited' },
  ];
  for (const c of failureCases) {
    test(`failure toast: ${c.name}`, async () => {
      await world.operator.reset();
      await world.operator.behave({ path: '/api/entitlement/*', method: 'GET', ...c.behaviour });
      await mountWith('grid_v2');
      await page.locator('#s-list > .list-row').first().click();
      assert.deepEqual(await waitForToast(page, c.reason), { text: c.reason, kind: 'err' });
    });
  }

  test('a strategy id holding markup is shown as text', async () => {
    const evil = '<img src=x onerror="window.__pwned=1">';
    await mountWith(evil);
    const [first] = await rows();
    assert.equal(first.title, evil);
    assert.equal(first.meta, evil);
    assert.equal(await page.locator('#content img').count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });

  test('names and tags read the same in Chinese', async () => {
    const zh = await world.openPage({ language: 'zh' });
    try {
      await world.mount(zh, 'strategy', world.session());
      const first = zh.locator('#s-list > .list-row').nth(2);
      assert.equal(await first.locator('.lr-title').textContent(), 'Sports — Dixon-Coles');
      assert.equal(await first.locator('.lr-tail').textContent(), '不在当前档位');
      assert.equal(await zh.locator('.card h2').first().textContent(), '策略列表');
    } finally {
      await closePage(zh);
    }
  });
});
