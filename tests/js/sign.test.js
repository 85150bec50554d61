import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';

import { hmacSha256Hex, canonicalString, signedHeaders, unixSeconds } from '../../web/core/sign.js';
import { testdataDir } from './support/paths.js';
import { independentHmac } from './support/independent-hmac.js';

const SECRET = '00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff';

describe('hmacSha256Hex against RFC 4231', () => {
  const dir = testdataDir();
  if (!dir) {
    test('RFC 4231 vectors', { skip: 'conformance data not found (set ZARN_TESTDATA)' }, () => {});
    return;
  }
  const { cases } = JSON.parse(readFileSync(path.join(dir, 'hmac/rfc4231.json'), 'utf8'));
  for (const c of cases) {
    // The signer takes text and encodes it as UTF-8, so only vectors whose data is UTF-8 text apply.
    let message = null;
    try {
      message = new TextDecoder('utf-8', { fatal: true }).decode(Buffer.from(c.data_hex, 'hex'));
    } catch {
      message = null;
    }
    const skip = message === null ? 'data bytes are not UTF-8 text' : false;
    test(`case ${c.case} (section ${c.rfc4231_section})`, { skip }, async () => {
      const mac = await hmacSha256Hex(c.key_hex, message);
      assert.match(mac, /^[0-9a-f]{64}$/);
      // Case 5 publishes only the leftmost bits.
      const expected = c.expected_hmac_sha256_hex;
      assert.equal(c.truncated_to_bits ? mac.slice(0, expected.length) : mac, expected);
    });
  }
});

describe('hmacSha256Hex secret handling', () => {
  test('upper- and lower-case hex digits give the same key', async () => {
    assert.equal(await hmacSha256Hex(SECRET.toUpperCase(), 'm'), await hmacSha256Hex(SECRET, 'm'));
  });

  for (const [name, secret] of [
    ['odd length', 'abc'],
    ['a number', 1234],
    ['nothing', undefined],
    ['null', null],
  ]) {
    test(`rejects ${name} with "invalid secret"`, async () => {
      await assert.rejects(hmacSha256Hex(secret, 'm'), (err) => {
        assert.equal(err.message, 'invalid secret');
        assert.equal(err.kind, undefined);
        assert.equal(err.status, undefined);
        return true;
      });
    });
  }

  test('an empty secret is refused by the HMAC facility itself', async () => {
    await assert.rejects(hmacSha256Hex('', 'm'), (err) => err.message !== 'invalid secret');
  });

  test('signs the UTF-8 bytes of non-ASCII text', async () => {
    const expected = independentHmac(SECRET, Buffer.from('巡检任务', 'utf8'));
    assert.equal(await hmacSha256Hex(SECRET, '巡检任务'), expected);
  });
});

describe('canonicalString', () => {
  test('a request without a body ends with the line feed after the timestamp', () => {
    assert.equal(canonicalString('GET', '/api/me', 1736035200), 'GET\n/api/me\n1736035200\n');
    assert.equal(canonicalString('GET', '/api/me', 1736035200, ''), 'GET\n/api/me\n1736035200\n');
  });

  test('the body is the fourth field verbatim', () => {
    const body = '{"enabled":true,"period_min":15,"conditions":"","task":""}';
    assert.equal(canonicalString('PUT', '/api/agent/config', 7, body), `PUT\n/api/agent/config\n7\n${body}`);
  });
});

describe('signing time', () => {
  test('999 ms after a whole second signs that second', async (t) => {
    t.mock.method(Date, 'now', () => 1736035200999);
    assert.equal(unixSeconds(), 1736035200);
    const headers = await signedHeaders({ method: 'GET', path: '/api/me', keyId: 'zak_1', secretHex: SECRET });
    assert.equal(headers['X-Zarn-Ts'], '1736035200');
    assert.equal(headers['X-Zarn-Auth'], independentHmac(SECRET, Buffer.from('GET\n/api/me\n1736035200\n', 'utf8')));
  });

  test('the key identifier travels only when non-empty and is not signed', async (t) => {
    t.mock.method(Date, 'now', () => 1700000000000);
    const withId = await signedHeaders({ method: 'GET', path: '/api/me', keyId: 'zak_1', secretHex: SECRET });
    for (const keyId of [undefined, null, '']) {
      const without = await signedHeaders({ method: 'GET', path: '/api/me', keyId, secretHex: SECRET });
      assert.deepEqual(Object.keys(without), ['X-Zarn-Ts', 'X-Zarn-Auth']);
      assert.equal(without['X-Zarn-Auth'], withId['X-Zarn-Auth']);
    }
    assert.equal(withId['X-Zarn-Key-Id'], 'zak_1');
  });
});
