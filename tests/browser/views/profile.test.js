// Profile view in Chromium: key-value rows, the status pill, copy and sign-out.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { closePage, DEFAULT_ME, KEY_ID, skipReason, startWorld, toasts, waitForToast } from './support.js';

describe('profile view', { skip: skipReason }, () => {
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

  function withMe(changes) {
    const me = { ...DEFAULT_ME, ...changes };
    for (const [name, value] of Object.entries(me)) if (value === undefined) delete me[name];
    return world.session({ me });
  }

  async function rows(target = page) {
    return target.evaluate(() =>
      [...document.querySelectorAll('.kv')].map((row) => [
        row.querySelector('.kv-k').textContent,
        row.querySelector('.kv-v').textContent,
      ]),
    );
  }

  async function statusPill(target = page) {
    return target.evaluate(() => {
      const pill = document.querySelectorAll('.kv')[2].querySelector('.kv-v > .pill');
      return { className: pill.className, dot: pill.querySelector('.dot') !== null, text: pill.textContent };
    });
  }

  test('the seven rows of the default key', async () => {
    await world.mount(page, 'me');
    const date = (s) => page.evaluate((t) => window.harness.formatDate(t), s);
    assert.deepEqual(await rows(), [
      ['Key ID', KEY_ID],
      ['Tier', 'Pro'],
      ['Status', 'active'],
      ['Rate limit', '120 / min'],
      ['Issued', await date(DEFAULT_ME.created)],
      ['Expires', await date(DEFAULT_ME.expires)],
      ['Server', world.operator.url],
    ]);
    const mono = await page.evaluate(() =>
      ['m-kid', 'm-end'].map((id) => {
        const { className, style } = document.getElementById(id);
        return [className, style.maxWidth, style.overflow, style.textOverflow];
      }),
    );
    assert.deepEqual(mono, [
      ['kv-v mono', '60%', 'hidden', 'ellipsis'],
      ['kv-v mono', '60%', 'hidden', 'ellipsis'],
    ]);
    const about = await page.evaluate(() =>
      [...document.querySelectorAll('.card:last-child .sub')].map((n) => n.textContent),
    );
    assert.deepEqual(about, ['Version 0.1.0', 'Zarn Subscription']);
  });

  const statusCases = [
    { status: 'active', className: 'pill pill-ok', en: 'active', zh: '正常' },
    { status: 'suspended', className: 'pill pill-danger', en: 'suspended', zh: '已暂停' },
    { status: 'revoked_later', className: 'pill pill-danger', en: 'revoked_later', zh: 'revoked_later' },
    { status: 'Active', className: 'pill pill-danger', en: 'Active', zh: 'Active' },
    // A record without a status is taken as an active key.
    { status: undefined, className: 'pill pill-ok', en: 'active', zh: '正常' },
  ];
  for (const language of ['en', 'zh']) {
    test(`status pills (${language})`, async () => {
      const target = language === 'en' ? page : await world.openPage({ language });
      try {
        for (const c of statusCases) {
          await world.mount(target, 'me', withMe({ status: c.status }));
          assert.deepEqual(
            await statusPill(target),
            { className: c.className, dot: true, text: c[language] },
            String(c.status),
          );
        }
      } finally {
        if (target !== page) await closePage(target);
      }
    });
  }

  const fallbackCases = [
    { name: 'rate 0 is unlimited per minute', me: { rate_per_min: 0 }, row: 3, value: '∞ / min' },
    { name: 'an absent rate is unlimited per minute', me: { rate_per_min: undefined }, row: 3, value: '∞ / min' },
    { name: 'an absent issue date is a dash', me: { created: undefined }, row: 4, value: '—' },
    { name: 'issue date 0 is a dash', me: { created: 0 }, row: 4, value: '—' },
    { name: 'an absent expiry never expires', me: { expires: undefined }, row: 5, value: 'Never' },
    { name: 'without a label the tier id is shown', me: { tier_label: undefined }, row: 1, value: 'pro' },
    { name: 'without label and tier a dash', me: { tier_label: undefined, tier: undefined }, row: 1, value: '—' },
  ];
  test('fallback values', async () => {
    for (const c of fallbackCases) {
      await world.mount(page, 'me', withMe(c.me));
      assert.equal((await rows())[c.row][1], c.value, c.name);
    }
    await world.mount(page, 'me', world.session({ me: undefined, keyId: undefined }));
    assert.deepEqual(
      (await rows()).map(([, value]) => value),
      ['—', '—', 'active', '∞ / min', '—', 'Never', world.operator.url],
    );
  });

  test('a long key id is cut with an ellipsis inside the row', async () => {
    await world.mount(page, 'me', world.session({ keyId: `zak_${'x'.repeat(200)}` }));
    const box = await page.evaluate(() => {
      const value = document.getElementById('m-kid');
      return { width: value.clientWidth, scroll: value.scrollWidth, row: value.parentElement.clientWidth };
    });
    assert.ok(box.scroll > box.width, 'the text is longer than its box');
    assert.ok(box.width <= box.row * 0.6 + 1, `the box is at most 60% of the row (${box.width} of ${box.row})`);
  });

  test('copy puts the key id on the clipboard and says so for 1200 ms', async () => {
    const clocked = await world.openPage({ clock: true, permissions: ['clipboard-read', 'clipboard-write'] });
    try {
      await world.mount(clocked, 'me');
      await clocked.clock.pauseAt(Date.now() + 60_000);
      await clocked.click('#m-copy');
      assert.deepEqual(await waitForToast(clocked, 'Copied'), { text: 'Copied', kind: 'ok' });
      assert.equal(await clocked.evaluate(() => navigator.clipboard.readText()), KEY_ID);
      await clocked.clock.runFor(1199);
      assert.equal(await clocked.locator('.toast.out').count(), 0);
      await clocked.clock.runFor(1);
      assert.equal(await clocked.locator('.toast.out').count(), 1);

      // Without a key id the clipboard gets the empty text.
      await world.mount(clocked, 'me', world.session({ keyId: undefined }));
      await clocked.evaluate(() => navigator.clipboard.writeText('stale'));
      await clocked.click('#m-copy');
      await waitForToast(clocked, 'Copied');
      assert.equal(await clocked.evaluate(() => navigator.clipboard.readText()), '');
    } finally {
      await closePage(clocked);
    }
  });

  test('a refusing clipboard is silent', async () => {
    await world.mount(page, 'me');
    await page.evaluate(() => {
      window.__copyAttempts = 0;
      Object.defineProperty(navigator, 'clipboard', {
        configurable: true,
        value: {
          writeText: () => {
            window.__copyAttempts += 1;
            return Promise.reject(new DOMException('denied', 'NotAllowedError'));
          },
        },
      });
    });
    await page.click('#m-copy');
    await page.waitForFunction(() => window.__copyAttempts === 1);
    // A later sign-out dialog proves the click handlers have run to their end.
    page.once('dialog', (dialog) => dialog.dismiss());
    await page.click('#m-signout');
    assert.deepEqual(await toasts(page), []);
    assert.deepEqual(page.pageErrors, []);
  });

  test('sign-out asks first; cancel changes nothing, confirm calls onSignout', async () => {
    for (const language of ['en', 'zh']) {
      const target = await world.openPage({ language });
      try {
        await world.mount(target, 'me');
        const before = await target.innerHTML('#content');
        const messages = [];
        target.once('dialog', (dialog) => {
          messages.push([dialog.type(), dialog.message()]);
          dialog.dismiss();
        });
        await target.click('#m-signout');
        assert.equal(await target.evaluate(() => window.__signouts), 0);
        assert.equal(await target.innerHTML('#content'), before);

        target.once('dialog', (dialog) => {
          messages.push([dialog.type(), dialog.message()]);
          dialog.accept();
        });
        await target.click('#m-signout');
        assert.equal(await target.evaluate(() => window.__signouts), 1);
        const question = await target.evaluate(() => window.harness.translate('auth.signoutConfirm'));
        assert.deepEqual(messages, [
          ['confirm', question],
          ['confirm', question],
        ]);
      } finally {
        await closePage(target);
      }
    }
  });

  test('values from the record holding markup are shown as text', async () => {
    const evil = '<img src=x onerror="window.__pwned=1">';
    await world.mount(
      page,
      'me',
      world.session({
        keyId: evil,
        endpoint: evil,
        me: { ...DEFAULT_ME, tier_label: evil, status: evil, rate_per_min: evil },
      }),
    );
    const values = (await rows()).map(([, value]) => value);
    assert.deepEqual(
      [values[0], values[1], values[2], values[3], values[6]],
      [evil, evil, evil, `${evil} / min`, evil],
    );
    assert.equal(await page.locator('#content img').count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });
});
