import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import { stringTables } from '../../web/core/strings.js';

const { en, zh } = stringTables;
const placeholders = (text) => (text.match(/\{[a-z]+\}/gi) || []).sort();

describe('string tables', () => {
  test('English and Chinese hold the same 130 keys in the same order; the rest are empty', () => {
    assert.equal(Object.keys(en).length, 130);
    assert.deepEqual(Object.keys(zh), Object.keys(en));
    for (const code of ['es', 'ja', 'fr', 'de']) assert.deepEqual(Object.keys(stringTables[code]), [], code);
    assert.deepEqual(Object.keys(stringTables), ['en', 'zh', 'es', 'ja', 'fr', 'de']);
  });

  test('keys are dotted lower-camel paths under a lower-case group', () => {
    for (const key of Object.keys(en)) assert.match(key, /^[a-z]+(\.[a-z][a-zA-Z]*){1,2}$/, key);
  });

  test('texts are non-empty plain text, safe to place into markup', () => {
    for (const table of [en, zh]) {
      for (const [key, text] of Object.entries(table)) {
        assert.equal(typeof text, 'string', key);
        assert.notEqual(text, '', key);
        assert.doesNotMatch(text, /[<>&]/, key);
        assert.notEqual(text, key, key);
      }
    }
  });

  test('Chinese uses the same placeholders as English, exactly in the keys that have them', () => {
    const withPlaceholders = Object.keys(en).filter((key) => placeholders(en[key]).length > 0);
    assert.deepEqual(withPlaceholders, [
      'aria.language',
      'auth.invalid',
      'home.hello',
      'home.tier',
      'home.lastCheck',
      'risk.ruleCount',
      'risk.ruleCountP',
      'risk.term',
      'risk.severity',
      'me.version',
    ]);
    for (const key of Object.keys(en)) assert.deepEqual(placeholders(zh[key]), placeholders(en[key]), key);
  });

  test('the tables are read-only', () => {
    assert.ok(
      Object.isFrozen(stringTables) && Object.isFrozen(en) && Object.isFrozen(zh) && Object.isFrozen(stringTables.es),
    );
  });

  const texts = [
    // [key, English, Chinese]
    ['auth.endpoint.ph', 'https://vps.example.com:8090', 'https://vps.example.com:8090'],
    ['ai.apiKey.ph', 'sk-\u2026', 'sk-\u2026'],
    ['tab.ai', 'AI', 'AI'],
    ['home.unlimited', '\u221e', '\u221e'],
    ['auth.secret', 'Secret', 'Secret'],
    ['strat.title', 'Strategies', '策略列表'],
    ['tab.strategy', 'Strategies', '策略'],
    ['me.title', 'Profile', '我的'],
    ['tab.me', 'Profile', '我的'],
    ['risk.ruleCount', '{n} rule', '{n} 条规则'],
    ['risk.ruleCountP', '{n} rules', '{n} 条规则'],
    ['auth.regq', 'No subscription yet?', '还没有订阅?'],
    ['auth.invalid', 'Sign-in failed: {reason}', '登录失败:{reason}'],
    ['home.heroSub', 'Your strategies are guarded 24/7 on the server.', '你的策略正由服务器 7×24 守护。'],
    ['ai.apiKey.set', 'Set (•••• hidden)', '已设置(•••• 隐藏)'],
    [
      'risk.sub',
      'The rules below run on the server before every order. Edits go through proposal + approval — see your operator.',
      '下面这些规则在服务器上、每笔订单前执行。修改需要走「提案 → 审批」流程,联系运营商。',
    ],
    ['g.network', 'Network error — check your connection or the server URL.', '网络错误——检查网络或服务器地址。'],
    ['auth.testing', 'Verifying…', '验证中…'],
  ];
  for (const [key, english, chinese] of texts) {
    test(`${key} reads exactly`, () => {
      assert.equal(en[key], english);
      assert.equal(zh[key], chinese);
    });
  }
});
