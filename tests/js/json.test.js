import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import { toCompactJson } from '../../web/core/json.js';

describe('toCompactJson', () => {
  const cases = [
    [
      'members in the order given, no blanks',
      { enabled: true, period_min: 15, conditions: '', task: '' },
      '{"enabled":true,"period_min":15,"conditions":"","task":""}',
    ],
    ['absent members left out, null kept', { a: undefined, b: null, c: 1 }, '{"b":null,"c":1}'],
    ['absent array items become null', [undefined, 1], '[null,1]'],
    [
      'non-finite numbers become null',
      { bid: NaN, ask: Infinity, last: -Infinity },
      '{"bid":null,"ask":null,"last":null}',
    ],
    ['exponent from 1e21 up', [1e21, 123456789012345680000], '[1e+21,123456789012345680000]'],
    ['exponent below 1e-6', [1e-7, 0.000001], '[1e-7,0.000001]'],
    ['shortest round-trip digits', [0.1 + 0.2, 15, -2.5], '[0.30000000000000004,15,-2.5]'],
    ['negative zero is written as 0', -0, '0'],
    ['quote and backslash', 'a"b\\c', '"a\\"b\\\\c"'],
    ['short control escapes', '\b\t\n\f\r', '"\\b\\t\\n\\f\\r"'],
    ['other controls as lower-case \\u', '\u0000\u001f\u000b', '"\\u0000\\u001f\\u000b"'],
    ['DEL, slash and non-ASCII stay literal', '\u007f/é中😀', '"\u007f/é中😀"'],
    ['lone surrogates escaped in lower-case hex', 'a\ud83dz\ude00\udbff', '"a\\ud83dz\\ude00\\udbff"'],
    ['a low surrogate before a high one is two lone ones', '\ude00\ud83d', '"\\ude00\\ud83d"'],
    ['member names are escaped too', { 'a"\n': 1 }, '{"a\\"\\n":1}'],
    ['nested structures', { x: [{ y: false }], z: {} }, '{"x":[{"y":false}],"z":{}}'],
  ];
  for (const [name, value, expected] of cases) {
    test(name, () => assert.equal(toCompactJson(value), expected));
  }

  test('matches JSON.stringify on ordinary data', () => {
    const value = { symbol: 'BTC-USDT', bid: 64000.5, nested: ['巡检\n', { t: '"x"' }], n: null };
    assert.equal(toCompactJson(value), JSON.stringify(value));
  });

  test('refuses what has no JSON form', () => {
    assert.throws(() => toCompactJson({ n: 1n }), TypeError);
    const cyclic = {};
    cyclic.self = cyclic;
    assert.throws(() => toCompactJson(cyclic), TypeError);
  });

  test('the same object twice (not a cycle) is fine', () => {
    const shared = { a: 1 };
    assert.equal(toCompactJson([shared, shared]), '[{"a":1},{"a":1}]');
  });
});
