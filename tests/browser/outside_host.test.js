// The built start document in an ordinary browser (no host bridge): sign-in, boot, the shell's
// language menu and toasts, against the fake operator server on loopback.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';

import { stringTables } from '../../web/core/strings.js';
import { KEY_ID, SECRET_HEX, refusedEndpoint, screenshotDir, skipReason, useWorld } from './app-support.js';

const en = stringTables.en;
const zh = stringTables.zh;
const failed = (reason, table = en) => table['auth.invalid'].replace('{reason}', reason);

describe('the document outside the host', { skip: skipReason }, () => {
  const world = useWorld();
  let page;

  const open = async (options) => {
    page = await world.openApp(options);
    return page;
  };
  const signInScreen = () => page.locator('#signin').waitFor();
  const shellShown = () => page.locator('.shell').waitFor();
  const fill = async ({ endpoint = '', keyId = '', secret = '' }) => {
    await page.fill('#f-endpoint', endpoint);
    await page.fill('#f-key', keyId);
    await page.fill('#f-sec', secret);
  };
  const toastsAdded = () => page.evaluate(() => window.__log.toastsAdded);
  const waitForToast = (text) =>
    page.waitForFunction((want) => window.__log.toastsAdded.some((toast) => toast.text === want), text);
  const storage = () => page.evaluate(() => ({ ...localStorage }));
  const fieldValues = () =>
    page.evaluate(() => ['#f-endpoint', '#f-key', '#f-sec'].map((selector) => document.querySelector(selector).value));
  const shot = (name) => page.screenshot({ path: path.join(screenshotDir(), name), animations: 'disabled' });
  const settle = () => page.waitForLoadState('networkidle');

  test('a fresh start shows the sign-in screen and asks the server nothing', async () => {
    await open();
    await signInScreen();
    assert.equal(await page.textContent('#signin .lbl'), en['auth.signin']);
    assert.equal(await page.getAttribute('#f-endpoint', 'placeholder'), en['auth.endpoint.ph']);
    assert.equal(await page.getAttribute('#f-sec', 'type'), 'password');
    assert.equal(await page.textContent('.lang-label'), 'English');
    assert.equal(await page.getAttribute('html', 'lang'), 'en');
    assert.equal(await page.locator('#tabgrad').count(), 1, 'gradient definitions in the body');
    assert.equal(await page.locator('.shell').count(), 0);
    assert.deepEqual(await fieldValues(), ['', '', '']);
    await settle();
    await shot('signin-en.png');
    assert.deepEqual(await world.operator.requests(), []);
  });

  test('input is checked before any request', async () => {
    await open();
    await signInScreen();
    const rows = [
      // [fields, expected toast]
      [{}, en['g.required']],
      [{ endpoint: world.operator.url, keyId: KEY_ID, secret: '   ' }, en['g.required']],
      [{ endpoint: '  ', keyId: KEY_ID, secret: SECRET_HEX }, en['g.required']],
      [{ endpoint: world.operator.url, keyId: KEY_ID, secret: 'xyz1' }, failed('secret format')],
      [{ endpoint: world.operator.url, keyId: KEY_ID, secret: 'abc' }, failed('secret format')],
    ];
    for (const [fields, expected] of rows) {
      await fill(fields);
      await page.click('#signin');
      const added = await toastsAdded();
      assert.deepEqual(added.at(-1), { text: expected, kind: 'err' }, JSON.stringify(fields));
    }
    assert.equal(await page.isDisabled('#signin'), false);
    assert.deepEqual(await world.operator.requests(), [], 'nothing reached the server');
  });

  test("a good key signs in to Home through the page's fetch; only the record is kept", async () => {
    await open();
    await signInScreen();
    const endpoint = `${world.operator.url}/`; // kept as typed, trailing slash and all
    await fill({ endpoint: `  ${endpoint} `, keyId: ` ${KEY_ID}`, secret: `${SECRET_HEX.toUpperCase()} ` });
    await page.click('#signin');
    await shellShown();

    assert.equal(await page.getAttribute('#tabbar button.on', 'data-tab'), 'home');
    assert.equal(await page.textContent('#nav-section'), `·  ${en['tab.home']}`);
    assert.deepEqual(
      await page.$$eval('#tabbar .lbl', (labels) => labels.map((l) => l.textContent)),
      ['tab.home', 'tab.strategy', 'tab.risk', 'tab.ai', 'tab.me'].map((key) => en[key]),
    );
    const me = await world.operator.requests('/api/me');
    assert.ok(me.length >= 1 && me.every((r) => r.verified && r.key_id === KEY_ID), JSON.stringify(me));
    assert.equal(me[0].headers.origin, world.siteUrl.replace(/\/$/, ''), 'sent by the page itself');

    const stored = await storage();
    assert.equal(stored['session.v1'], JSON.stringify({ endpoint, keyId: KEY_ID }));
    assert.equal(stored['zarn.lastEndpoint'], endpoint);
    const everything = JSON.stringify(stored).toLowerCase();
    assert.ok(!everything.includes(SECRET_HEX), 'no secret in web storage');
    await settle();
    await shot('shell-en.png');

    // The secret lived in this document only: a reload asks for it again, the key id filled in.
    await world.operator.control('DELETE', 'requests');
    await page.reload();
    await signInScreen();
    assert.deepEqual(await fieldValues(), [endpoint, KEY_ID, '']);
    assert.deepEqual(await world.operator.requests(), []);
  });

  test('a failed check keeps the typed values and nothing is saved', async () => {
    await open();
    await signInScreen();
    const wrongSecret = 'ab'.repeat(32);
    await fill({ endpoint: world.operator.url, keyId: KEY_ID, secret: wrongSecret });
    // While the check runs the button is busy, and a second press sends nothing more.
    await world.operator.behave({ path: '/api/me', status: 401, held: true });
    await page.click('#signin');
    await page.waitForFunction(() => document.querySelector('#signin').disabled);
    assert.equal((await page.textContent('#signin')).trim(), en['auth.testing']);
    assert.ok(await page.$('#signin .spinner'), 'a spinner while verifying');
    await page.click('#signin', { force: true });
    await page.evaluate(() => document.querySelector('#signin').click());
    await world.operator.arrived('/api/me');
    await world.operator.release();
    await waitForToast(failed('unauthorized'));
    assert.equal((await world.operator.requests('/api/me')).length, 1);
    await page.waitForFunction(() => !document.querySelector('#signin').disabled);
    assert.equal(await page.textContent('#signin .lbl'), en['auth.signin']);
    assert.deepEqual(await fieldValues(), [world.operator.url, KEY_ID, wrongSecret]);
    const stored = await storage();
    assert.equal(stored['session.v1'], undefined);
    assert.equal(stored['zarn.lastEndpoint'], undefined);
  });

  // A server that answers without an account record checked no signature (a mistyped address
  // whose site answers every path with its start page): that is no sign-in.
  const answersWithoutARecord = [
    ['a web page', { html: true }],
    ['an empty body', { empty: true }],
    ['a bare number', { raw: '404', content_type: 'application/json' }],
    ['a list', { json: [] }],
  ];
  for (const [what, body] of answersWithoutARecord) {
    test(`a 200 with ${what} instead of the account record is no sign-in`, async () => {
      await open();
      await signInScreen();
      await world.operator.behave({ path: '/api/me', status: 200, ...body });
      await fill({ endpoint: world.operator.url, keyId: KEY_ID, secret: SECRET_HEX });
      await page.click('#signin');
      await waitForToast(failed('unknown'));
      assert.equal(await page.locator('.shell').count(), 0);
      assert.equal((await storage())['session.v1'], undefined);
    });
  }

  // With no keyring to take the secret over, the record keeps it: it may be the only copy.
  test('an older record that still holds the secret is verified at start and kept as it is', async () => {
    const old = JSON.stringify({ endpoint: world.operator.url, keyId: KEY_ID, secretHex: SECRET_HEX });
    await open({ storage: { 'session.v1': old } });
    await shellShown();
    assert.equal((await storage())['session.v1'], old);
    assert.equal((await toastsAdded()).length, 0);
  });

  // A failed check at start clears nothing, a refused key included (a wrong clock or a gate in
  // front of the server refuses a good key too): the saved values wait for a retry.
  const bootFailures = [
    // [name, behaviour of /api/me, unreachable server, secret, expected reason, a retry succeeds]
    ['server error', { status: 500, times: 1 }, false, SECRET_HEX, 'http_500: internal', true],
    ['rate limit', { status: 429, times: 1 }, false, SECRET_HEX, 'rate_limited', true],
    ['unreachable server', null, true, SECRET_HEX, 'network', false],
    ['wrong secret (401)', null, false, 'cd'.repeat(32), 'unauthorized', false],
    ['forbidden key (403)', { status: 403, times: 1 }, false, SECRET_HEX, 'forbidden', true],
    [
      'refusal whose error is not text (401)',
      { status: 401, json: { error: { toString: 1 } }, times: 1 },
      false,
      SECRET_HEX,
      'unauthorized',
      true,
    ],
  ];
  for (const [name, behaviour, unreachable, secretHex, reason, retrySucceeds] of bootFailures) {
    test(`start with a ${name}: record kept, fields filled, reason shown`, async () => {
      if (behaviour) await world.operator.behave({ path: '/api/me', method: 'GET', ...behaviour });
      const endpoint = unreachable ? await refusedEndpoint() : world.operator.url;
      const record = { endpoint, keyId: KEY_ID, secretHex };
      await open({ storage: { 'session.v1': JSON.stringify(record) } });
      await signInScreen();
      await waitForToast(failed(reason));
      assert.deepEqual((await toastsAdded()).at(-1).kind, 'err');
      assert.deepEqual(await fieldValues(), [endpoint, KEY_ID, secretHex]);
      assert.equal((await storage())['session.v1'], JSON.stringify(record));
      if (retrySucceeds) {
        await page.click('#signin'); // one click retries with the filled values
        await shellShown();
      }
    });
  }

  // Members that cannot be shown as text count as absent: the shell, every tab and the way out stay.
  const unprintable = { toString: 1 };
  const unprintableRecords = [
    ['a tier label', { tier: 'pro', tier_label: unprintable, status: 'active' }],
    ['strategies and a rate', { tier: 'pro', strategies: unprintable, rate_per_min: [unprintable] }],
    [
      'every member',
      {
        tier: [unprintable],
        tier_label: unprintable,
        strategies: [unprintable],
        rate_per_min: unprintable,
        expires: unprintable,
        created: [unprintable],
        status: unprintable,
      },
    ],
  ];
  for (const [name, me] of unprintableRecords) {
    test(`start with ${name} that cannot be shown as text: every tab shows, sign-out works`, async () => {
      await world.operator.behave({ path: '/api/me', method: 'GET', json: me });
      const record = { endpoint: world.operator.url, keyId: KEY_ID, secretHex: SECRET_HEX };
      await open({ storage: { 'session.v1': JSON.stringify(record) } });
      await shellShown();
      for (const tab of ['home', 'strategy', 'risk', 'ai', 'me']) {
        await page.click(`#tabbar [data-tab="${tab}"]`);
        assert.equal(await page.locator('#content > .view').count(), 1, tab);
      }
      page.on('dialog', (dialog) => dialog.accept());
      await page.click('#m-signout');
      await signInScreen();
      assert.equal((await storage())['session.v1'], undefined);
    });
  }

  test('a view that cannot be built leaves an empty panel in a working shell', async () => {
    await open();
    await signInScreen();
    // Home formats the expiry date; a date formatter that throws makes building it fail.
    await page.evaluate(() => {
      Intl.DateTimeFormat = function () {
        throw new RangeError('no calendar');
      };
    });
    await fill({ endpoint: world.operator.url, keyId: KEY_ID, secret: SECRET_HEX });
    await page.click('#signin');
    await shellShown();
    assert.equal(await page.getAttribute('#tabbar button.on', 'data-tab'), 'home');
    assert.equal(await page.locator('#content > *').count(), 0);
    await page.click('#tabbar [data-tab="risk"]');
    await page.locator('#content #r-list').waitFor();
    await page.click('#lang-btn');
    await page.click('.lang-menu button:has-text("中文")');
    assert.equal(await page.textContent('#nav-section'), `·  ${zh['tab.risk']}`);
  });

  test('the language menu opens, closes and switches without losing typed values', async () => {
    await open();
    await signInScreen();
    const menu = page.locator('.lang-menu');

    await page.click('#lang-btn');
    await menu.waitFor();
    const rows = await page.$$eval('.lang-menu button', (buttons) =>
      buttons.map((b) => ({
        text: b.firstElementChild.textContent,
        stub: b.querySelector('.stub')?.textContent ?? null,
        on: b.classList.contains('on'),
      })),
    );
    assert.deepEqual(rows, [
      { text: 'English', stub: null, on: true },
      { text: '中文', stub: null, on: false },
      { text: 'Español', stub: en['lang.partial'], on: false },
      { text: '日本語', stub: en['lang.partial'], on: false },
      { text: 'Français', stub: en['lang.partial'], on: false },
      { text: 'Deutsch', stub: en['lang.partial'], on: false },
    ]);
    const [button, box] = await Promise.all([page.locator('#lang-btn').boundingBox(), menu.boundingBox()]);
    assert.ok(Math.abs(box.x + box.width - (button.x + button.width)) < 1, 'right edges line up');
    assert.ok(Math.abs(box.y - (button.y + button.height + 6)) < 1, '6px below the button');

    await page.click('#lang-btn');
    await menu.waitFor({ state: 'detached' });

    await page.click('#lang-btn');
    await menu.waitFor();
    await page.click('.auth-title');
    await menu.waitFor({ state: 'detached' });

    await fill({ endpoint: 'https://typed.example', keyId: 'zak_typed', secret: 'abcd' });
    await page.click('#lang-btn');
    await page.click('.lang-menu button:has-text("中文")');
    await menu.waitFor({ state: 'detached' });
    assert.equal(await page.textContent('.lang-label'), '中文');
    assert.equal(await page.getAttribute('html', 'lang'), 'zh');
    assert.equal(await page.textContent('#signin .lbl'), zh['auth.signin']);
    assert.equal(await page.textContent('.auth-title'), zh['auth.title']);
    assert.equal(await page.getAttribute('#f-sec', 'placeholder'), zh['auth.secret.ph']);
    assert.deepEqual(await fieldValues(), ['https://typed.example', 'zak_typed', 'abcd']);
    assert.equal((await storage())['zarn.lang'], 'zh');

    await page.click('#lang-btn');
    assert.equal(await page.textContent('.lang-menu button.on span'), '中文');
    assert.equal(await page.locator('.lang-menu').count(), 1);
  });

  test('Chinese screens', async () => {
    await open({ language: 'zh' });
    await signInScreen();
    assert.equal(await page.textContent('.auth-title'), zh['auth.title']);
    await settle();
    await shot('signin-zh.png');
    await fill({ endpoint: world.operator.url, keyId: KEY_ID, secret: SECRET_HEX });
    await page.click('#signin');
    await shellShown();
    assert.equal(await page.textContent('#nav-section'), `·  ${zh['tab.home']}`);
    await settle();
    await shot('shell-zh.png');
  });

  test('a wide (maximized) window keeps sign-in and the views in one centred column of 620px at most', async () => {
    await open();
    await signInScreen();
    // Each box's distance from the window's left and right edges, and its width.
    const columns = async (selectors) =>
      page.evaluate(
        (list) =>
          list.map((selector) => {
            const box = document.querySelector(selector).getBoundingClientRect();
            return [Math.round(box.left), Math.round(innerWidth - box.right), Math.round(box.width)];
          }),
        selectors,
      );
    const signInParts = ['.auth-form', '.auth-top', '.auth-foot'];
    assert.deepEqual(await columns(signInParts), Array(3).fill([22, 22, 376]), 'the designed width');
    await page.setViewportSize({ width: 1100, height: 800 });
    assert.deepEqual(await columns(signInParts), Array(3).fill([240, 240, 620]), 'centred, 620px wide');

    await fill({ endpoint: world.operator.url, keyId: KEY_ID, secret: SECRET_HEX });
    await page.click('#signin');
    await shellShown();
    assert.deepEqual(await columns(['.view']), [[240, 240, 620]]);
    await settle();
    await shot('shell-wide-en.png');
  });

  test('signing out and in again shows Home; a language change then rebuilds the tab once', async () => {
    await open();
    await signInScreen();
    page.on('dialog', (dialog) => dialog.accept());
    for (let round = 0; round < 2; round += 1) {
      if (round > 0) assert.equal(await page.inputValue('#f-endpoint'), world.operator.url, 'last endpoint prefilled');
      await fill({ endpoint: world.operator.url, keyId: KEY_ID, secret: SECRET_HEX });
      await page.click('#signin');
      await shellShown();
      assert.equal(await page.getAttribute('#tabbar button.on', 'data-tab'), 'home');
      await page.click('#tabbar [data-tab="me"]');
      assert.equal(await page.getAttribute('#tabbar button.on', 'data-tab'), 'me');
      await page.click('#m-signout');
      await signInScreen();
      assert.equal((await storage())['session.v1'], undefined);
    }
    await fill({ endpoint: world.operator.url, keyId: KEY_ID, secret: SECRET_HEX });
    await page.click('#signin');
    await shellShown();
    await page.click('#tabbar [data-tab="risk"]');

    const before = await page.evaluate(() => window.__log.viewsBuilt);
    await page.click('#lang-btn');
    await page.click('.lang-menu button:has-text("中文")');
    await page.waitForFunction(() => document.querySelector('#nav-section').textContent.includes('风控'));
    assert.equal(await page.evaluate(() => window.__log.viewsBuilt), before + 1);
    assert.equal(await page.getAttribute('#tabbar button.on', 'data-tab'), 'risk');
    assert.deepEqual(
      await page.$$eval('#tabbar .lbl', (labels) => labels.map((l) => l.textContent)),
      ['tab.home', 'tab.strategy', 'tab.risk', 'tab.ai', 'tab.me'].map((key) => zh[key]),
    );
    assert.equal(await page.textContent('.nav .word'), 'Zarn');
  });

  test('a reply to a session that has ended reaches no screen of the next one', async () => {
    await open();
    await signInScreen();
    page.on('dialog', (dialog) => dialog.accept());
    const signIn = async () => {
      await fill({ endpoint: world.operator.url, keyId: KEY_ID, secret: SECRET_HEX });
      await page.click('#signin');
      await shellShown();
    };
    await signIn();
    await world.operator.behave({ path: '/api/evaluate', method: 'POST', status: 401, held: true });
    await page.click('#tabbar [data-tab="risk"]');
    await page.click('#ev-run');
    await page.click('#tabbar [data-tab="me"]');
    await page.click('#m-signout');
    await signInScreen();
    await signIn();
    // The evaluation asked under the first session is answered only now, while the second is shown.
    await world.operator.arrived('/api/evaluate');
    await world.operator.release();
    await page.waitForTimeout(1500);
    assert.equal((await world.operator.requests('/api/evaluate')).length, 1);
    assert.deepEqual(
      (await toastsAdded()).filter((toast) => toast.text === 'unauthorized'),
      [],
      "no toast speaks of the first session's request",
    );
  });

  test('toasts stack oldest first and leave in the order they came', async () => {
    await open();
    await signInScreen();
    const shown = await page.evaluate(() => {
      const set = (id, value) => {
        document.getElementById(id).value = value;
      };
      const click = () => document.getElementById('signin').click();
      click();
      set('f-endpoint', 'http://127.0.0.1:9');
      set('f-key', 'zak_x');
      set('f-sec', 'nothex');
      click();
      set('f-sec', '');
      click();
      return [...document.querySelectorAll('#toast-host .toast span')].map((s) => s.textContent);
    });
    const expected = [en['g.required'], failed('secret format'), en['g.required']];
    assert.deepEqual(shown, expected);
    await page.waitForFunction(() => window.__log.toastsRemoved.length === 3);
    const log = await page.evaluate(() => window.__log);
    assert.deepEqual(log.toastsRemoved, expected);
    assert.equal(await page.locator('#toast-host .toast').count(), 0);
  });

  // The desktop's "less motion" setting (GTK's animations switch, which the web view passes on)
  // must leave nothing moving: the sign-in blocks and a toast arrive at once, in their end state.
  for (const [reducedMotion, moves] of [
    ['no-preference', true],
    ['reduce', false],
  ]) {
    test(`sign-in screen and toasts, motion preference ${reducedMotion}`, async () => {
      await open({ reducedMotion });
      await signInScreen();
      await page.click('#signin'); // an empty form: a toast comes in
      await page.waitForSelector('#toast-host .toast');
      const timings = await page.evaluate(() => {
        // Blocks that have arrived keep their end state (fill), so they are still listed.
        const running = document.getAnimations().map((animation) => {
          const { duration, delay, iterations } = animation.effect.getComputedTiming();
          return { name: animation.animationName, duration, delay, iterations };
        });
        // A toast that has arrived is not (on a busy machine it may have before this runs), so its
        // timing is read from its style, which stays.
        const style = getComputedStyle(document.querySelector('#toast-host .toast'));
        const toast = {
          name: style.animationName,
          duration: parseFloat(style.animationDuration) * 1000,
          delay: parseFloat(style.animationDelay) * 1000,
          iterations: Number(style.animationIterationCount),
        };
        return [...running.filter((timing) => timing.name !== 'toast-in'), toast];
      });
      const names = timings.map((timing) => timing.name);
      assert.ok(names.includes('rise'), JSON.stringify(timings));
      assert.ok(names.includes('toast-in'), JSON.stringify(timings));
      const still = (timing) => timing.duration <= 1 && timing.delay === 0 && timing.iterations === 1;
      assert.equal(timings.every(still), !moves, JSON.stringify(timings));
    });
  }

  test('the register button falls back to a page-level window without an error', async () => {
    await open();
    await signInScreen();
    await fill({ endpoint: 'https://typed.example', keyId: '', secret: '' });
    const [popup] = await Promise.all([page.context().waitForEvent('page'), page.click('#register')]);
    await popup.waitForLoadState();
    assert.equal(popup.url(), `${world.siteUrl}signup`);
    assert.equal(await page.inputValue('#f-endpoint'), 'https://typed.example', 'the view is unchanged');
    assert.deepEqual(await toastsAdded(), []);
  });
});
