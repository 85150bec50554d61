// Risk view in Chromium: the rule list and its states, and the evaluation tester.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { closePage, skipReason, startWorld, toasts } from './support.js';

describe('risk view', { skip: skipReason }, () => {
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

  /** Mounts and waits until the skeleton bars have been replaced. */
  async function mountSettled(target = page) {
    await world.mount(target, 'risk');
    await target.waitForFunction(() => document.querySelector('#r-list .skel') === null);
  }

  async function ruleRows() {
    return page.evaluate(() =>
      [...document.querySelectorAll('#r-list > .list-row')].map((row) => ({
        title: row.querySelector('.lr-title').textContent,
        meta: row.querySelector('.lr-meta').textContent,
        logic: [...row.querySelectorAll('.lr-meta span.dim')].map((span) => span.textContent),
        italic: row.querySelector('.lr-meta > i')?.textContent ?? null,
        pill: row.querySelector('.lr-tail .pill').className,
        action: row.querySelector('.lr-tail .pill').textContent,
        opacity: row.style.opacity,
        shield: window.harness.holdsIcon(row.querySelector('.lr-ico'), 'shield'),
      })),
    );
  }

  async function emptyState(target = page) {
    return target.evaluate(() => {
      const empty = document.querySelector('#r-list > .empty');
      return (
        empty && {
          icon: ['empty', 'shield', 'warn'].find((name) =>
            window.harness.holdsIcon(empty.querySelector('.e-ico'), name),
          ),
          title: empty.querySelector('.e-title')?.textContent ?? null,
          sub: empty.querySelector('.e-sub').textContent,
          meta: document.querySelector('#r-meta').textContent,
          metaPill: document.querySelector('#r-meta > .pill.pill-mute') !== null,
        }
      );
    });
  }

  test('the list starts as three skeleton bars', async () => {
    await world.operator.reset();
    await world.operator.behave({ path: '/api/rules', method: 'GET', dead: true, times: 1 });
    await world.mount(page, 'risk');
    const bars = await page.evaluate(() =>
      [...document.querySelectorAll('#r-list > div > .skel.skel-line')].map((bar) => bar.className),
    );
    assert.deepEqual(bars, ['skel skel-line w60', 'skel skel-line w80', 'skel skel-line w40']);
    assert.equal(await page.evaluate(() => document.querySelector('#r-list > div').style.padding), '18px');
    await world.releaseUntil(page, () => document.querySelector('#r-list > .empty') !== null);
    assert.equal(await page.textContent('#r-meta'), '');
  });

  test('the default rule set: count, terms, logic, severity, pills, disabled rows', async () => {
    await world.operator.reset();
    await mountSettled();
    assert.equal(await page.textContent('#r-meta > .pill.pill-mute'), '6 rules');
    assert.deepEqual(await ruleRows(), [
      {
        title: 'crossed_book',
        meta: 'Spread < 0 · severity 3',
        logic: [],
        italic: null,
        pill: 'pill pill-danger',
        action: 'Block',
        opacity: '',
        shield: true,
      },
      {
        title: 'wide_spread',
        meta: 'Spread > 25  OR  Volume > 80 · severity 2',
        logic: ['OR'],
        italic: null,
        pill: 'pill pill-warn',
        action: 'Alert',
        opacity: '',
        shield: true,
      },
      {
        title: 'burst_guard',
        meta: 'Last >= 100000 · severity 1',
        logic: [],
        italic: null,
        pill: 'pill pill-warn',
        action: 'Throttle',
        opacity: '',
        shield: true,
      },
      {
        title: 'stale_quote',
        meta: 'Timestamp age> 30 · severity 5',
        logic: [],
        italic: null,
        pill: 'pill pill-danger',
        action: 'Halt',
        opacity: '0.5',
        shield: true,
      },
      // Unknown action and field are shown as received; no severity is 0.
      {
        title: 'desk_hook',
        meta: 'depth < 5 · severity 0',
        logic: [],
        italic: null,
        pill: 'pill pill-mute',
        action: 'notify_desk',
        opacity: '',
        shield: true,
      },
      {
        title: 'quiet_hours',
        meta: '— · severity 0',
        logic: [],
        italic: '—',
        pill: 'pill pill-ok',
        action: 'Allow',
        opacity: '',
        shield: true,
      },
    ]);
  });

  test('rule fallbacks: no logic, no id, no action, severity 0, enabled true', async () => {
    await world.operator.reset();
    await world.operator.setState({
      rules: [
        {
          terms: [
            { field: 'bid', op: '<', value: 1 },
            { field: 'ask', op: '>', value: 2 },
            { field: 'x', op: '=', value: 'y' },
          ],
        },
        { id: 'zero', severity: 0, enabled: true, logic: 'any', action: 'block', terms: [] },
      ],
    });
    await mountSettled();
    assert.equal(await page.textContent('#r-meta'), '2 rules');
    const [first, second] = await ruleRows();
    assert.deepEqual(first, {
      title: 'rule',
      meta: 'Bid < 1  AND  Ask > 2  AND  x = y · severity 0',
      logic: ['AND', 'AND'],
      italic: null,
      pill: 'pill pill-mute',
      action: '',
      opacity: '',
      shield: true,
    });
    assert.deepEqual([second.title, second.meta, second.opacity], ['zero', '— · severity 0', '']);
  });

  // Members that cannot be shown as text count as absent; the card still reaches its list.
  const unprintable = { toString: 1 };
  const twoTerms = [
    { field: 'bid', op: '<', value: 1 },
    { field: 'ask', op: '>', value: 2 },
  ];
  const unprintableRuleCases = [
    {
      name: 'id',
      rule: { id: unprintable, action: 'block' },
      row: { title: 'rule', pill: 'pill pill-danger', action: 'Block' },
    },
    { name: 'action', rule: { id: 'r', action: unprintable }, row: {} },
    { name: 'action in a list', rule: { id: 'r', action: [unprintable] }, row: {} },
    { name: 'severity', rule: { id: 'r', severity: unprintable }, row: {} },
    {
      name: 'logic',
      rule: { id: 'r', logic: unprintable, terms: twoTerms },
      row: { meta: 'Bid < 1  AND  Ask > 2 · severity 0', logic: ['AND'], italic: null },
    },
    {
      name: 'term members',
      rule: { id: 'r', terms: [{ field: unprintable, op: [unprintable], value: unprintable }] },
      row: { meta: '   · severity 0', italic: null },
    },
    { name: 'the whole rule', rule: [unprintable], row: { title: 'rule' } },
  ];
  test('rule members that are not text show as absent', async () => {
    for (const c of unprintableRuleCases) {
      await world.operator.reset();
      await world.operator.setState({ rules: [c.rule] });
      await mountSettled();
      const expected = {
        title: 'r',
        meta: '— · severity 0',
        logic: [],
        italic: '—',
        pill: 'pill pill-mute',
        action: '',
        opacity: '',
        shield: true,
        ...c.row,
      };
      assert.deepEqual(await ruleRows(), [expected], c.name);
    }
    assert.deepEqual(page.pageErrors, []);
  });

  const countCases = [
    {
      name: 'one rule is singular',
      state: { rules: [{ id: 'only', action: 'allow', terms: [] }] },
      meta: '1 rule',
      rows: 1,
    },
    { name: 'zero rules are plural with the empty state', state: { rules: [] }, meta: '0 rules', rows: 0 },
    { name: 'an answer without rules is zero', behaviour: { json: { ok: true } }, meta: '0 rules', rows: 0 },
    { name: 'an empty answer is zero', behaviour: { empty: true }, meta: '0 rules', rows: 0 },
  ];
  for (const c of countCases) {
    test(`count: ${c.name}`, async () => {
      await world.operator.reset();
      if (c.state) await world.operator.setState(c.state);
      if (c.behaviour) await world.operator.behave({ path: '/api/rules', method: 'GET', status: 200, ...c.behaviour });
      await mountSettled();
      assert.equal(await page.textContent('#r-meta > .pill.pill-mute'), c.meta);
      assert.equal((await ruleRows()).length, c.rows);
      if (c.rows === 0) {
        assert.deepEqual(await emptyState(), {
          icon: 'empty',
          title: 'No rules loaded',
          sub: 'The server has not loaded a ruleset yet.',
          meta: c.meta,
          metaPill: true,
        });
      }
    });
  }

  for (const language of ['en', 'zh']) {
    test(`a 403 is the server-side-only state (${language})`, async () => {
      await world.operator.reset();
      await world.operator.behave({ path: '/api/rules', method: 'GET', status: 403 });
      const target = language === 'en' ? page : await world.openPage({ language });
      try {
        await mountSettled(target);
        const state = await target.evaluate(() => {
          const empty = document.querySelector('#r-list > .empty');
          return {
            title: empty.querySelector('.e-title').textContent,
            sub: empty.querySelector('.e-sub').textContent,
            icon: window.harness.holdsIcon(empty.querySelector('.e-ico'), 'shield'),
            meta: document.querySelector('#r-meta > .pill.pill-mute').textContent,
          };
        });
        assert.equal(state.meta, 'server-side only');
        assert.equal(state.title, language === 'en' ? 'Risk control' : '风控规则');
        assert.equal(state.sub, await target.evaluate(() => window.harness.translate('risk.sub')));
        assert.equal(state.icon, true);
        assert.deepEqual(await toasts(target), []);
      } finally {
        if (target !== page) await closePage(target);
      }
    });
  }

  const failureCases = [
    { name: 'a server error', behaviour: { status: 500 }, reason: 'http_500: internal' },
    { name: 'a refused key', behaviour: { status: 401 }, reason: 'unauthorized' },
    { name: 'an HTML error page', behaviour: { status: 502, html: true }, reason: 'http_502: http_502' },
    { name: 'a dropped connection', behaviour: { drop: true }, reason: 'network' },
    {
      name: 'an error member that is not text',
      behaviour: { status: 500, json: { error: { toString: 1 } } },
      reason: 'http_500: http_500',
    },
  ];
  for (const c of failureCases) {
    test(`other failures show the reason: ${c.name}`, async () => {
      await world.operator.reset();
      await world.operator.behave({ path: '/api/rules', method: 'GET', ...c.behaviour });
      await mountSettled();
      assert.deepEqual(await emptyState(), { icon: 'warn', title: null, sub: c.reason, meta: '', metaPill: false });
      assert.deepEqual(await toasts(page), []);
    });
  }

  test('a rule list that cannot be drawn ends in the failure state, not on the placeholders', async () => {
    await world.operator.reset();
    const target = await world.openPage();
    try {
      // The default rules have a logic word to upper-case; failing there stands for any fault in drawing.
      await target.evaluate(() => {
        String.prototype.toUpperCase = () => {
          throw new RangeError('cannot draw');
        };
      });
      await mountSettled(target);
      assert.deepEqual(await emptyState(target), {
        icon: 'warn',
        title: null,
        sub: 'cannot draw',
        meta: '',
        metaPill: false,
      });
      assert.deepEqual(target.pageErrors, []);
    } finally {
      await closePage(target);
    }
  });

  test('a rule id holding markup is shown as text', async () => {
    const evil = '<img src=x onerror="window.__pwned=1">';
    await world.operator.reset();
    await world.operator.setState({
      rules: [
        {
          id: evil,
          action: evil,
          logic: evil,
          terms: [
            { field: evil, op: '<', value: evil },
            { field: 'bid', op: '>', value: 1 },
          ],
        },
      ],
    });
    await mountSettled();
    const [row] = await ruleRows();
    assert.equal(row.title, evil);
    assert.equal(row.action, evil);
    assert.deepEqual(row.logic, [evil.toUpperCase()]);
    assert.equal(await page.locator('#content img').count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });

  // --- evaluation ---

  async function evaluate() {
    await page.click('#ev-run');
    await page.waitForFunction(() => !document.querySelector('#ev-run').disabled);
  }

  async function lastEvaluateBody() {
    const sent = await world.operator.requests('/api/evaluate', 'POST');
    assert.ok(sent.at(-1).verified, 'the evaluation is signed');
    return sent.at(-1).body;
  }

  test('the tester starts with its four fields and a hidden output', async () => {
    await world.operator.reset();
    await mountSettled();
    const form = await page.evaluate(() => ({
      fields: [...document.querySelectorAll('.field input.input')].map((input) => [
        input.id,
        input.type,
        input.step,
        input.value,
      ]),
      labels: [...document.querySelectorAll('.field label')].map((label) => label.textContent),
      button: document.querySelector('#ev-run').className,
      out: document.querySelector('pre.code-out#ev-out').hidden,
    }));
    assert.deepEqual(form, {
      fields: [
        ['ev-bid', 'number', '0.0001', '42000'],
        ['ev-ask', 'number', '0.0001', '42010'],
        ['ev-last', 'number', '0.0001', '42005'],
        ['ev-vol', 'number', '0.0001', '12.5'],
      ],
      labels: ['Bid', 'Ask', 'Last', 'Volume'],
      button: 'btn btn-grad block',
      out: true,
    });
  });

  test('an evaluation sends the compact signal and shows the answer', async () => {
    await world.operator.reset();
    await mountSettled();
    await evaluate();
    assert.equal(await lastEvaluateBody(), '{"symbol":"BTC-USDT","bid":42000,"ask":42010,"last":42005,"vol":12.5}');
    const answer = { symbol: 'BTC-USDT', action: 'allow', reason: 'within limits', spread: 10 };
    assert.equal(await page.textContent('#ev-out'), JSON.stringify(answer, null, 2));
    assert.equal(await page.evaluate(() => document.querySelector('#ev-out').hidden), false);
    assert.deepEqual(await toasts(page), [{ text: '→ Allow', kind: 'ok' }]);
    assert.equal(await page.textContent('#ev-run'), 'Evaluate');
  });

  const verdictCases = [
    {
      name: 'a cleared bid is sent as null and halts',
      fill: { '#ev-bid': '' },
      bodyPart: '"bid":null',
      toast: { text: '→ Halt', kind: 'err' },
    },
    {
      name: 'a cleared volume is null',
      fill: { '#ev-vol': '' },
      bodyPart: '"vol":null',
      toast: { text: '→ Allow', kind: 'ok' },
    },
    {
      name: 'a crossed book blocks',
      fill: { '#ev-bid': '42020.5' },
      bodyPart: '"bid":42020.5',
      toast: { text: '→ Block', kind: 'err' },
    },
    {
      name: 'throttle is not an error',
      state: { evaluate_action: 'throttle' },
      toast: { text: '→ Throttle', kind: 'ok' },
    },
    {
      name: 'an unknown action is shown as received',
      state: { evaluate_action: 'notify' },
      toast: { text: '→ notify', kind: 'ok' },
    },
    {
      name: 'no action means allow',
      behaviour: { json: { reason: 'quiet' } },
      toast: { text: '→ Allow', kind: 'ok' },
      out: '{\n  "reason": "quiet"\n}',
    },
    {
      name: 'an empty action means allow',
      behaviour: { json: { action: '' } },
      toast: { text: '→ Allow', kind: 'ok' },
    },
    {
      name: 'an action that is not text means allow',
      behaviour: { json: { action: { toString: 1 } } },
      toast: { text: '→ Allow', kind: 'ok' },
    },
    {
      name: 'an empty body shows null',
      behaviour: { empty: true },
      toast: { text: '→ Allow', kind: 'ok' },
      out: 'null',
    },
  ];
  for (const c of verdictCases) {
    test(`evaluation: ${c.name}`, async () => {
      await world.operator.reset();
      if (c.state) await world.operator.setState(c.state);
      if (c.behaviour)
        await world.operator.behave({ path: '/api/evaluate', method: 'POST', status: 200, ...c.behaviour });
      await mountSettled();
      for (const [selector, value] of Object.entries(c.fill ?? {})) await page.fill(selector, value);
      await evaluate();
      if (c.bodyPart) assert.ok((await lastEvaluateBody()).includes(c.bodyPart), await lastEvaluateBody());
      assert.deepEqual(await toasts(page), [c.toast]);
      if (c.out) assert.equal(await page.textContent('#ev-out'), c.out);
    });
  }

  test('while an evaluation runs the button is a disabled spinner; a failure keeps the output', async () => {
    await world.operator.reset();
    await mountSettled();
    await evaluate();
    const before = await page.textContent('#ev-out');

    await world.operator.behave({ path: '/api/evaluate', method: 'POST', dead: true, times: 1 });
    await page.click('#ev-run');
    await page.waitForFunction(() => document.querySelector('#ev-run').disabled);
    const busy = await page.evaluate(() => {
      const button = document.querySelector('#ev-run');
      return {
        children: [...button.childNodes].map((node) => node.nodeName + ':' + (node.className ?? '')),
        text: button.textContent,
      };
    });
    assert.deepEqual(busy, { children: ['SPAN:spinner'], text: '' });
    // A click on the disabled button starts nothing more.
    await page.click('#ev-run', { force: true });
    await world.releaseUntil(page, () => window.__toasts.some((t) => t.text === 'network'));
    await page.waitForFunction(() => !document.querySelector('#ev-run').disabled);
    assert.equal(await page.textContent('#ev-run'), 'Evaluate');
    assert.equal(await page.textContent('#ev-out'), before);
    assert.equal((await world.operator.requests('/api/evaluate', 'POST')).length, 2);
    assert.deepEqual(
      (await toasts(page)).map((t) => t.kind),
      ['ok', 'err'],
    );
  });

  test('an evaluation failure names the reason', async () => {
    await world.operator.reset();
    await world.operator.behave({ path: '/api/evaluate', method: 'POST', status: 429 });
    await mountSettled();
    await evaluate();
    assert.deepEqual(await toasts(page), [{ text: 'rate_limited', kind: 'err' }]);
    assert.equal(await page.evaluate(() => document.querySelector('#ev-out').hidden), true);
  });
});
