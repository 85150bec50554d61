// AI keys and patrol view in Chromium: credential uploads, the schedule, the switch.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { closePage, skipReason, startWorld, toasts, waitForToast } from './support.js';

describe('AI keys and patrol view', { skip: skipReason }, () => {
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

  /**
   * Mounts with a stored schedule whose task marks the end of the load, so
   * that nothing typed afterwards is overwritten by a late answer.
   */
  async function mountLoaded(target = page) {
    await world.operator.setState({
      agent_config: { enabled: false, period_min: 15, conditions: '', task: '(loaded)' },
    });
    await world.mount(target, 'ai');
    await target.waitForFunction(() => document.getElementById('p-task').value === '(loaded)');
  }

  async function values(target = page) {
    return target.evaluate(() =>
      Object.fromEntries(
        ['ai-key', 'ai-model', 'ex-key', 'ex-secret', 'ex-pp', 'p-period', 'p-cond', 'p-task'].map((id) => [
          id,
          document.getElementById(id).value,
        ]),
      ),
    );
  }

  async function storedCreds() {
    return (await world.operator.control('GET', 'state')).creds;
  }

  test('the form as built: banner, selects, placeholders, password fields', async () => {
    await world.operator.reset();
    await mountLoaded();
    const form = await page.evaluate(() => ({
      banner: document.querySelector('.view > .banner.banner-warn').textContent,
      providers: [...document.querySelectorAll('#ai-provider option')].map((o) => [o.value, o.textContent]),
      exchanges: [...document.querySelectorAll('#ex-id option')].map((o) => [o.value, o.textContent]),
      types: ['ai-model', 'ai-key', 'ex-key', 'ex-secret', 'ex-pp', 'p-period'].map(
        (id) => document.getElementById(id).type,
      ),
      period: ['min', 'max', 'value'].map((name) => document.getElementById('p-period').getAttribute(name)),
      rows: [document.getElementById('p-cond').rows, document.getElementById('p-task').rows],
      cond: document.getElementById('p-cond').placeholder,
      switchAttrs: ['role', 'tabindex'].map((name) => document.getElementById('p-enabled').getAttribute(name)),
      status: document.getElementById('ai-key-status').textContent,
    }));
    assert.deepEqual(form, {
      banner:
        'Awaiting VPS agent module · The patrol agent endpoints are not deployed yet. Inputs below are wired to call them — they will work the moment the agent ships.',
      providers: [
        ['deepseek', 'DeepSeek'],
        ['openai', 'OpenAI'],
        ['anthropic', 'Anthropic'],
        ['moonshot', 'Moonshot'],
      ],
      exchanges: [
        ['okx', 'OKX'],
        ['binance', 'Binance'],
        ['bybit', 'Bybit'],
      ],
      types: ['text', 'password', 'password', 'password', 'password', 'number'],
      period: ['1', '1440', '15'],
      rows: [4, 3],
      cond: 'position drawdown > 5%\nspread widens > 2x of 1h average\nfunding rate flips sign',
      switchAttrs: ['switch', '0'],
      status: '',
    });
  });

  test('the key placeholder follows the provider; the model placeholder stays', async () => {
    await world.mount(page, 'ai');
    const hints = [];
    for (const provider of ['deepseek', 'openai', 'anthropic', 'moonshot', 'deepseek']) {
      await page.selectOption('#ai-provider', provider);
      hints.push(
        await page.evaluate(() => [
          document.getElementById('ai-key').placeholder,
          document.getElementById('ai-model').placeholder,
        ]),
      );
    }
    assert.deepEqual(hints, [
      ['sk-…', 'deepseek-chat'],
      ['sk-…', 'deepseek-chat'],
      ['sk-ant-…', 'deepseek-chat'],
      ['sk-…', 'deepseek-chat'],
      ['sk-…', 'deepseek-chat'],
    ]);
  });

  test('an accepted AI key is sent once, forgotten, and marked as set', async () => {
    await world.operator.reset();
    await mountLoaded();
    await page.selectOption('#ai-provider', 'anthropic');
    await page.fill('#ai-model', '  claude-x  ');
    await page.fill('#ai-key', '  sk-ant-123  ');
    await page.click('#ai-save');
    assert.deepEqual(await waitForToast(page, 'Saved on the server. The client no longer has these values.'), {
      text: 'Saved on the server. The client no longer has these values.',
      kind: 'ok',
    });
    const sent = await world.operator.requests('/api/agent/creds/*', 'PUT');
    assert.deepEqual(
      sent.map((entry) => [entry.path, entry.body, entry.verified]),
      [['/api/agent/creds/ai%2Fanthropic', '{"provider":"anthropic","model":"claude-x","api_key":"sk-ant-123"}', true]],
    );
    assert.equal((await values())['ai-key'], '');
    assert.equal(await page.textContent('#ai-key-status'), 'Set (•••• hidden)');
    assert.equal(await page.textContent('#ai-save'), 'Upload to server');
  });

  test('an empty key is required and sends nothing; an empty model is allowed', async () => {
    await world.operator.reset();
    await mountLoaded();
    await page.fill('#ai-key', '   ');
    await page.click('#ai-save');
    assert.deepEqual(await waitForToast(page, 'required'), { text: 'required', kind: 'err' });
    await page.fill('#ex-key', 'k');
    await page.click('#ex-save');
    await page.waitForFunction(() => window.__toasts.length === 2);
    assert.deepEqual(await world.operator.requests('/api/agent/creds/*', 'PUT'), []);
    assert.equal((await values())['ex-key'], 'k', 'a refused form keeps its fields');

    await page.fill('#ai-key', 'sk-1');
    await page.click('#ai-save');
    await waitForToast(page, 'Saved on the server. The client no longer has these values.');
    assert.deepEqual((await storedCreds())['ai/deepseek'], { provider: 'deepseek', model: '', api_key: 'sk-1' });
  });

  test('keys go to https, or to plain http on this machine only; elsewhere they stay in their fields, unsent', async () => {
    const CLEARTEXT = 'Not sent: http:// is unencrypted. Keys go over https only.';
    const cases = [
      // [endpoint, sent]
      ['http://operator.example:8090', false],
      ['HTTP://Operator.Example', false],
      ['http://10.0.0.5/base', false],
      ['http://localhost.evil.example', false],
      ['http://127.0.0.1.evil.example', false],
      // No URLs on their own, but with the API path after them they name the host "api".
      ['http:', false],
      ['http:\\', false],
      // The HTTP service answers data: itself: "uploaded" with nothing sent anywhere.
      ['data:application/json,{}#', false],
      // No URL even then: refused here, not left to the host's own parser.
      ['http://[::1', false],
      ['https://operator.example:8090', true],
      ['http://localhost:1', true],
      ['http://127.0.0.1:1', true],
      ['http://[::1]:1', true],
    ];
    const attempts = [];
    page.on('request', (request) => {
      if (request.url().includes('/api/agent/creds/')) attempts.push(request.url());
    });
    try {
      for (const [endpoint, sent] of cases) {
        attempts.length = 0;
        await page.evaluate(() => {
          window.__toasts.length = 0;
        });
        await world.mount(page, 'ai', world.session({ endpoint }));
        await page.fill('#ai-key', 'sk-1');
        await page.click('#ai-save');
        await page.fill('#ex-key', 'k');
        await page.fill('#ex-secret', 's');
        await page.click('#ex-save');
        await page.waitForFunction(() => window.__toasts.length === 2);
        const shown = (await toasts(page)).map((toast) => [toast.text, toast.kind]);
        if (sent) {
          assert.equal(attempts.length, 2, `${endpoint}: both uploads go out`);
          assert.ok(!shown.some(([text]) => text === CLEARTEXT), endpoint);
        } else {
          assert.deepEqual(attempts, [], `${endpoint}: nothing goes out`);
          assert.deepEqual(shown, [
            [CLEARTEXT, 'err'],
            [CLEARTEXT, 'err'],
          ]);
          const kept = await values();
          assert.deepEqual(
            [kept['ai-key'], kept['ex-key'], kept['ex-secret']],
            ['sk-1', 'k', 's'],
            `${endpoint}: the fields keep what was typed`,
          );
        }
      }
    } finally {
      page.removeAllListeners('request');
    }
  });

  test('the passphrase row shows for OKX only', async () => {
    await world.mount(page, 'ai');
    const rowDisplay = () => page.evaluate(() => document.getElementById('ex-pp-row').style.display);
    const shown = [await rowDisplay()];
    for (const exchange of ['binance', 'okx', 'bybit']) {
      await page.selectOption('#ex-id', exchange);
      shown.push(await rowDisplay());
    }
    assert.deepEqual(shown, ['', 'none', '', 'none']);
  });

  // A passphrase typed for OKX stays in the hidden row after a switch; it must not travel with
  // another exchange's keys. Every field is emptied after each upload, whatever was sent.
  const exchangeCases = [
    { sendAs: 'okx', body: { exchange: 'okx', api_key: 'key', api_secret: 'secret', passphrase: 'pass' } },
    { sendAs: 'binance', body: { exchange: 'binance', api_key: 'key', api_secret: 'secret' } },
    { sendAs: 'bybit', body: { exchange: 'bybit', api_key: 'key', api_secret: 'secret' } },
  ];
  test('a passphrase typed for OKX goes with OKX keys only, never after a switch to another exchange', async () => {
    await world.operator.reset();
    await mountLoaded();
    for (const c of exchangeCases) {
      await world.operator.control('DELETE', 'requests');
      await page.selectOption('#ex-id', 'okx');
      await page.fill('#ex-pp', ' pass ');
      await page.selectOption('#ex-id', c.sendAs);
      await page.fill('#ex-key', ' key ');
      await page.fill('#ex-secret', ' secret ');
      await page.click('#ex-save');
      await page.waitForFunction(
        () => !document.querySelector('#ex-save').disabled && document.getElementById('ex-key').value === '',
      );
      const sent = await world.operator.requests('/api/agent/creds/*', 'PUT');
      assert.deepEqual(
        sent.map((entry) => [entry.path, JSON.parse(entry.body)]),
        [[`/api/agent/creds/exch%2F${c.sendAs}`, c.body]],
        c.sendAs,
      );
      const after = await values();
      assert.deepEqual([after['ex-key'], after['ex-secret'], after['ex-pp']], ['', '', ''], c.sendAs);
    }
    assert.deepEqual(
      (await toasts(page)).map((toast) => toast.kind),
      exchangeCases.map(() => 'ok'),
    );
  });

  test('an empty passphrase sends no passphrase member', async () => {
    await world.operator.reset();
    await mountLoaded();
    await page.fill('#ex-key', 'key');
    await page.fill('#ex-secret', 'secret');
    await page.fill('#ex-pp', '   ');
    await page.click('#ex-save');
    await waitForToast(page, 'Saved on the server. The client no longer has these values.');
    assert.deepEqual((await storedCreds())['exch/okx'], { exchange: 'okx', api_key: 'key', api_secret: 'secret' });
  });

  test('with the agent endpoints missing every upload and save says so for 3000 ms', async () => {
    await world.operator.reset();
    await world.operator.behave({ path: '/api/agent/*', status: 404 });
    const clocked = await world.openPage({ clock: true });
    try {
      await world.mount(clocked, 'ai');
      await clocked.clock.pauseAt(Date.now() + 60_000);

      await clocked.fill('#ai-key', 'sk-1');
      await clocked.click('#ai-save');
      await waitForToast(clocked, 'Awaiting VPS agent module');
      await clocked.fill('#ex-key', 'key');
      await clocked.fill('#ex-secret', 'secret');
      await clocked.fill('#ex-pp', 'pp');
      await clocked.click('#ex-save');
      await clocked.click('#p-save');
      await clocked.waitForFunction(
        () =>
          window.__toasts.length === 3
          && !document.querySelector('#p-save').disabled
          && !document.querySelector('#ex-save').disabled,
      );
      assert.deepEqual(await toasts(clocked), Array(3).fill({ text: 'Awaiting VPS agent module', kind: 'err' }));

      const after = await values(clocked);
      assert.deepEqual([after['ai-key'], after['ex-key'], after['ex-secret'], after['ex-pp']], ['', '', '', '']);
      assert.deepEqual(
        [after['p-period'], after['p-cond'], after['p-task']],
        ['15', '', ''],
        'a failed load leaves the form as built',
      );
      assert.equal((await world.operator.requests('/api/agent/config', 'GET')).length, 1);
      assert.equal(await clocked.textContent('#ai-key-status'), '');
      assert.deepEqual(
        await clocked.evaluate(() =>
          ['ai-save', 'ex-save', 'p-save'].map((id) => document.getElementById(id).textContent),
        ),
        ['Upload to server', 'Upload to server', 'Save schedule'],
      );

      const outCount = () => clocked.locator('.toast.out').count();
      await clocked.clock.runFor(2990);
      assert.equal(await outCount(), 0);
      await clocked.clock.runFor(10);
      assert.equal(await outCount(), 3);
    } finally {
      await closePage(clocked);
    }
  });

  test('an accepted upload toast lasts 2800 ms; other failures give the reason for 2200 ms', async () => {
    await world.operator.reset();
    const clocked = await world.openPage({ clock: true });
    try {
      await mountLoaded(clocked);
      await clocked.clock.pauseAt(Date.now() + 60_000);
      await clocked.fill('#ai-key', 'sk-1');
      await clocked.click('#ai-save');
      await waitForToast(clocked, 'Saved on the server. The client no longer has these values.');
      await clocked.clock.runFor(2799);
      assert.equal(await clocked.locator('.toast.out').count(), 0);
      await clocked.clock.runFor(1);
      assert.equal(await clocked.locator('.toast.out').count(), 1);
      await clocked.clock.runFor(300);

      await world.operator.behave({ path: '/api/agent/*', method: 'PUT', status: 500 });
      await clocked.fill('#ai-key', 'sk-2');
      await clocked.click('#ai-save');
      assert.deepEqual(await waitForToast(clocked, 'http_500: internal'), { text: 'http_500: internal', kind: 'err' });
      assert.equal(
        await clocked.textContent('#ai-key-status'),
        'Set (•••• hidden)',
        'a failure keeps the earlier status',
      );
      await clocked.clock.runFor(2199);
      assert.equal(await clocked.locator('.toast.out').count(), 0);
      await clocked.clock.runFor(1);
      assert.equal(await clocked.locator('.toast.out').count(), 1);
    } finally {
      await closePage(clocked);
    }
  });

  test('an upload in flight disables its button and shows the spinner with the uploading text', async () => {
    await world.operator.reset();
    await world.operator.behave({ path: '/api/agent/creds/*', method: 'PUT', dead: true, times: 1 });
    await mountLoaded();
    await page.fill('#ai-key', 'sk-1');
    await page.click('#ai-save');
    await page.waitForFunction(() => document.querySelector('#ai-save').disabled);
    const busy = await page.evaluate(() =>
      [...document.querySelector('#ai-save').childNodes].map((node) =>
        node.nodeType === 1 ? `<${node.className}>` : node.textContent,
      ),
    );
    assert.deepEqual(busy, ['<spinner>', ' Uploading…']);
    assert.equal(await page.evaluate(() => document.querySelector('#ex-save').disabled), false);
    await world.releaseUntil(page, () => !document.querySelector('#ai-save').disabled);
    assert.deepEqual(await toasts(page), [{ text: 'network', kind: 'err' }]);
    assert.equal(await page.textContent('#ai-save'), 'Upload to server');
    assert.equal(await page.textContent('#ai-key-status'), '');
  });

  const periodCases = [
    { typed: '0', sent: 15 },
    { typed: '', sent: 15 },
    { typed: '2000', sent: 2000 },
    { typed: '-3', sent: -3 },
    { typed: '7.9', sent: 7 },
  ];
  test('the schedule: switch, period read as an integer, texts as typed', async () => {
    await world.operator.reset();
    await mountLoaded();
    await page.click('#p-enabled');
    await page.fill('#p-cond', '  drawdown > 5%\n');
    await page.fill('#p-task', ' say OK ');
    for (const c of periodCases) {
      await page.fill('#p-period', c.typed);
      await page.click('#p-save');
      await page.waitForFunction(() => !document.querySelector('#p-save').disabled);
      const saved = (await world.operator.control('GET', 'state')).agent_config;
      assert.deepEqual(
        saved,
        { enabled: true, period_min: c.sent, conditions: '  drawdown > 5%\n', task: ' say OK ' },
        `period typed as "${c.typed}"`,
      );
    }
    const sent = await world.operator.requests('/api/agent/config', 'PUT');
    assert.equal(sent.length, periodCases.length);
    assert.ok(sent.every((entry) => entry.verified));
    assert.deepEqual((await toasts(page)).at(-1), { text: 'Saved', kind: 'ok' });
    assert.equal(await page.textContent('#p-save'), 'Save schedule');
  });

  // Each stored task is the mark that the load has been applied.
  const loadCases = [
    {
      name: 'a stored schedule fills the form',
      config: { enabled: true, period_min: 30, conditions: 'funding flips', task: 'check' },
      want: { on: true, period: '30', cond: 'funding flips', task: 'check' },
    },
    {
      name: 'enabled false, period 0 and empty conditions keep the form as built',
      config: { enabled: false, period_min: 0, conditions: '', task: 'done' },
      want: { on: false, period: '15', cond: '', task: 'done' },
    },
    {
      name: 'enabled as text is not on; absent and empty members change nothing',
      config: { enabled: 'true', period_min: '', task: 'done' },
      want: { on: false, period: '15', cond: '', task: 'done' },
    },
    {
      name: 'false members change nothing',
      config: { enabled: false, period_min: false, conditions: false, task: 'done' },
      want: { on: false, period: '15', cond: '', task: 'done' },
    },
    {
      name: 'members that are not text change nothing',
      config: { enabled: { toString: 1 }, period_min: { toString: 1 }, conditions: [{ toString: 1 }], task: 'done' },
      want: { on: false, period: '15', cond: '', task: 'done' },
    },
  ];
  for (const c of loadCases) {
    test(`loading: ${c.name}`, async () => {
      await world.operator.reset();
      await world.operator.setState({ agent_config: c.config });
      await world.mount(page, 'ai');
      await page.waitForFunction((task) => document.getElementById('p-task').value === task, c.want.task);
      const form = await page.evaluate(() => ({
        on: document.getElementById('p-enabled').classList.contains('on'),
        period: document.getElementById('p-period').value,
        cond: document.getElementById('p-cond').value,
        task: document.getElementById('p-task').value,
      }));
      assert.deepEqual(form, c.want);
      assert.equal((await world.operator.requests('/api/agent/config', 'GET')).length, 1);
      assert.deepEqual(page.pageErrors, []);
    });
  }

  test('Space and Enter toggle the focused switch without scrolling', async () => {
    await world.operator.reset();
    await mountLoaded();
    // Focus without scrolling, so the content area has room to scroll either way.
    await page.evaluate(() => {
      document.getElementById('content').scrollTop = 0;
      document.getElementById('p-enabled').focus({ preventScroll: true });
    });
    const state = () =>
      page.evaluate(() => ({
        on: document.getElementById('p-enabled').classList.contains('on'),
        checked: document.getElementById('p-enabled').getAttribute('aria-checked'),
        scroll: document.getElementById('content').scrollTop,
      }));
    const start = await state();
    assert.ok(
      await page.evaluate(() => {
        const content = document.getElementById('content');
        return content.scrollHeight - content.clientHeight - content.scrollTop > 100;
      }),
      'there is room to scroll below the switch',
    );
    const seen = [];
    for (const key of ['Space', 'Space', 'Enter']) {
      await page.keyboard.press(key);
      seen.push(await state());
    }
    assert.deepEqual(seen, [
      { on: true, checked: 'true', scroll: start.scroll },
      { on: false, checked: 'false', scroll: start.scroll },
      { on: true, checked: 'true', scroll: start.scroll },
    ]);
    await page.click('#p-enabled');
    assert.equal((await state()).on, false);
  });
});
