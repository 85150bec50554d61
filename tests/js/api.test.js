import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';

import {
  ApiClient,
  ApiError,
  errorReason,
  getFetch,
  setFetchForTesting,
  encodePathSegment,
} from '../../web/core/api.js';
import { recordingSend, stubResponse } from './support/stub-send.js';
import { independentHmac } from './support/independent-hmac.js';
import { repoRoot } from './support/paths.js';

const SECRET = 'a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90';
const ENDPOINT = 'https://vps.example.com:8090';
const NOW_MS = 1736035200999;

function clientWith(send, options = {}) {
  setFetchForTesting(send);
  return new ApiClient({ endpoint: ENDPOINT, keyId: 'zak_1', secretHex: SECRET, ...options });
}

const okJson =
  (value = {}) =>
  () =>
    stubResponse(200, JSON.stringify(value));

describe('operations', () => {
  beforeEach((t) => t.mock.method(Date, 'now', () => NOW_MS));
  afterEach(() => setFetchForTesting(null));

  const config = '{"enabled":true,"period_min":15,"conditions":"","task":""}';
  const rows = [
    ['me', (c) => c.me(), 'GET', '/api/me', ''],
    ['entitlement with a blank', (c) => c.entitlement('a b'), 'GET', '/api/entitlement/a%20b', ''],
    ['entitlement with a slash', (c) => c.entitlement('grid/v2'), 'GET', '/api/entitlement/grid%2Fv2', ''],
    [
      'evaluate, fixed member order, only its members, NaN as null',
      (c) => c.evaluate({ vol: 2, last: 3, extra: 'x', ask: NaN, bid: 1.5, symbol: 'BTC-USDT' }),
      'POST',
      '/api/evaluate',
      '{"symbol":"BTC-USDT","bid":1.5,"ask":null,"last":3,"vol":2}',
    ],
    ['rules', (c) => c.rules(), 'GET', '/api/rules', ''],
    ['tiers', (c) => c.tiers(), 'GET', '/api/tiers', ''],
    ['keys', (c) => c.keys(), 'GET', '/api/keys', ''],
    ['agentConfig', (c) => c.agentConfig(), 'GET', '/api/agent/config', ''],
    [
      'agentConfigSave',
      (c) => c.agentConfigSave({ task: '', conditions: '', period_min: 15, enabled: true }),
      'PUT',
      '/api/agent/config',
      config,
    ],
    [
      'agentConfigSave with a Chinese prompt',
      (c) =>
        c.agentConfigSave({ enabled: false, period_min: 5, conditions: '价格急跌\n成交量放大', task: '检查仓位风险' }),
      'PUT',
      '/api/agent/config',
      '{"enabled":false,"period_min":5,"conditions":"价格急跌\\n成交量放大","task":"检查仓位风险"}',
    ],
    ['agentCreds', (c) => c.agentCreds('exch/okx'), 'GET', '/api/agent/creds/exch%2Fokx', ''],
    [
      'agentCredsSave for an exchange without passphrase',
      (c) => c.agentCredsSave('exch/okx', { passphrase: '  ', api_secret: 's', api_key: 'k', exchange: 'okx' }),
      'PUT',
      '/api/agent/creds/exch%2Fokx',
      '{"exchange":"okx","api_key":"k","api_secret":"s"}',
    ],
    [
      'agentCredsSave for an exchange with passphrase',
      (c) => c.agentCredsSave('exch/okx', { exchange: 'okx', api_key: 'k', api_secret: 's', passphrase: 'p' }),
      'PUT',
      '/api/agent/creds/exch%2Fokx',
      '{"exchange":"okx","api_key":"k","api_secret":"s","passphrase":"p"}',
    ],
    [
      'agentCredsSave for an AI provider',
      (c) => c.agentCredsSave('ai/openai', { api_key: 'sk-1', model: 'gpt', provider: 'openai' }),
      'PUT',
      '/api/agent/creds/ai%2Fopenai',
      '{"provider":"openai","model":"gpt","api_key":"sk-1"}',
    ],
    ['agentReports defaults to 20', (c) => c.agentReports(), 'GET', '/api/agent/reports/20', ''],
    ['agentReports writes its number as is', (c) => c.agentReports(5), 'GET', '/api/agent/reports/5', ''],
  ];

  for (const [name, call, method, apiPath, bodyText] of rows) {
    test(name, async () => {
      const send = recordingSend(okJson({ done: true }));
      assert.deepEqual(await call(clientWith(send)), { done: true });
      assert.equal(send.calls.length, 1);
      const { url, init } = send.calls[0];
      assert.equal(url, ENDPOINT + apiPath);
      assert.equal(init.method, method);
      assert.equal(init.body, bodyText === '' ? undefined : bodyText);
      assert.equal('body' in init, bodyText !== '');

      const expectedHeaders = {
        'X-Zarn-Ts': '1736035200',
        // Checked by an HMAC implementation that shares no code with the client.
        'X-Zarn-Auth': independentHmac(SECRET, `${method}\n${apiPath}\n1736035200\n${bodyText}`),
        'X-Zarn-Key-Id': 'zak_1',
      };
      if (bodyText !== '') expectedHeaders['Content-Type'] = 'application/json';
      assert.deepEqual(init.headers, expectedHeaders);
    });
  }

  test('trailing slashes go, a base path stays in the URL but not in the signature', async () => {
    const send = recordingSend(okJson());
    const client = clientWith(send, { endpoint: 'https://h.example:8443/gateway///' });
    assert.equal(client.endpoint, 'https://h.example:8443/gateway');
    await client.me();
    assert.equal(send.calls[0].url, 'https://h.example:8443/gateway/api/me');
    assert.equal(send.calls[0].init.headers['X-Zarn-Auth'], independentHmac(SECRET, 'GET\n/api/me\n1736035200\n'));
  });

  test('no key identifier: no X-Zarn-Key-Id header, same signature', async () => {
    for (const keyId of [undefined, '']) {
      const send = recordingSend(okJson());
      await clientWith(send, { keyId }).me();
      assert.equal('X-Zarn-Key-Id' in send.calls[0].init.headers, false);
      assert.equal(send.calls[0].init.headers['X-Zarn-Auth'], independentHmac(SECRET, 'GET\n/api/me\n1736035200\n'));
    }
  });

  test('upper-case secret signs like lower-case', async () => {
    const lower = recordingSend(okJson());
    const upper = recordingSend(okJson());
    await clientWith(lower).me();
    await clientWith(upper, { secretHex: SECRET.toUpperCase() }).me();
    assert.equal(upper.calls[0].init.headers['X-Zarn-Auth'], lower.calls[0].init.headers['X-Zarn-Auth']);
  });
});

describe('encodePathSegment', () => {
  test("keeps exactly encodeURIComponent's unreserved set, upper-case hex per UTF-8 byte", () => {
    const all = Array.from({ length: 0x80 }, (_, i) => String.fromCharCode(i)).join('') + 'é中😀';
    assert.equal(encodePathSegment(all), encodeURIComponent(all));
    assert.equal(encodePathSegment('exch/okx'), 'exch%2Fokx');
    assert.equal(encodePathSegment('é'), '%C3%A9');
  });

  test('a lone surrogate encodes as U+FFFD instead of throwing', () => {
    assert.equal(encodePathSegment('a\ud800'), 'a%EF%BF%BD');
  });
});

describe('_request failures', () => {
  afterEach(() => setFetchForTesting(null));

  test('odd-length secret fails with "invalid secret" and sends nothing', async () => {
    const send = recordingSend(okJson());
    await assert.rejects(clientWith(send, { secretHex: 'abc' }).me(), (err) => {
      assert.equal(err.message, 'invalid secret');
      assert.equal(errorReason(err), 'invalid secret');
      return true;
    });
    assert.equal(send.calls.length, 0);
  });

  test('a refused or failed send becomes a network ApiError carrying the cause', async () => {
    for (const cause of ['url not allowed on the configured scope: http://x/', new TypeError('fetch failed')]) {
      const send = recordingSend(() => {
        throw cause;
      });
      await assert.rejects(clientWith(send).me(), (err) => {
        assert.ok(err instanceof ApiError);
        assert.equal(err.message, 'network');
        assert.equal(err.kind, 'network');
        assert.equal(err.cause, cause);
        assert.equal('status' in err, false);
        assert.equal(errorReason(err), 'network');
        return true;
      });
    }
  });

  // The HTTP service answers a data: address itself, with status 200 and the address's own bytes:
  // a sign-in there would succeed with no server at all, and saves would report done.
  test('a data: endpoint fails every operation unsent, however its scheme is written', async () => {
    for (const endpoint of ['data:application/json,{"tier":"pro"}#', 'DATA:,x', ' d\ta\nta:,x']) {
      const send = recordingSend(okJson());
      const client = clientWith(send, { endpoint });
      await assert.rejects(client.me(), (err) => err.kind === 'network' && err.cause === 'data: refused');
      await assert.rejects(client.agentConfigSave({ enabled: true }), (err) => err.kind === 'network');
      assert.equal(await client.health(), false);
      await assert.rejects(client.status(), (e) => e === 'data: refused');
      assert.deepEqual(send.calls, [], endpoint);
    }
  });

  test('a failure while reading the body passes through unchanged', async () => {
    for (const bytes of [true, false]) {
      const send = recordingSend(() => stubResponse(200, '', { bytes, readError: 'body stream closed' }));
      await assert.rejects(clientWith(send).me(), (err) => err === 'body stream closed');
    }
  });

  const httpRows = [
    // [name, status, body, message, json, reason]
    [
      '401 with an error member',
      401,
      '{"error":"bad signature"}',
      'bad signature',
      { error: 'bad signature' },
      'unauthorized',
    ],
    ['403', 403, '{"error":"forbidden"}', 'forbidden', { error: 'forbidden' }, 'forbidden'],
    ['429 without a body', 429, '', 'http_429', undefined, 'rate_limited'],
    ['500 with HTML', 500, '<html><body>Oops</body></html>', 'http_500', undefined, 'http_500: http_500'],
    ['404 with not_found', 404, '{"error":"not_found"}', 'not_found', { error: 'not_found' }, 'http_404: not_found'],
    ['empty error member', 400, '{"error":""}', 'http_400', { error: '' }, 'http_400: http_400'],
    ['false error member', 400, '{"error":false}', 'http_400', { error: false }, 'http_400: http_400'],
    ['zero error member', 400, '{"error":0}', 'http_400', { error: 0 }, 'http_400: http_400'],
    ['null error member', 400, '{"error":null}', 'http_400', { error: null }, 'http_400: http_400'],
    ['numeric error member as text', 409, '{"error":7}', '7', { error: 7 }, 'http_409: 7'],
    ['true error member as text', 409, '{"error":true}', 'true', { error: true }, 'http_409: true'],
    // An error member that is not text must not hide the status: a refused key stays refused.
    [
      '401 whose error cannot be text',
      401,
      '{"error":{"toString":1}}',
      'http_401',
      { error: { toString: 1 } },
      'unauthorized',
    ],
    [
      '403 whose error is a list',
      403,
      '{"error":[{"toString":1}]}',
      'http_403',
      { error: [{ toString: 1 }] },
      'forbidden',
    ],
    [
      'object error member',
      404,
      '{"error":{"code":"gone"}}',
      'http_404',
      { error: { code: 'gone' } },
      'http_404: http_404',
    ],
    ['an array body has no error member', 502, '["error"]', 'http_502', ['error'], 'http_502: http_502'],
    ['a 3xx that reaches the client', 304, '', 'http_304', undefined, 'http_304: http_304'],
  ];
  for (const [name, status, body, message, json, reason] of httpRows) {
    test(`HTTP ${name}`, async () => {
      const send = recordingSend(() => stubResponse(status, body));
      await assert.rejects(clientWith(send).rules(), (err) => {
        assert.ok(err instanceof ApiError);
        assert.equal(err.kind, 'http');
        assert.equal(err.message, message);
        assert.equal(err.status, status);
        assert.deepEqual(err.json, json);
        assert.equal(err.text, body);
        assert.equal(errorReason(err), reason);
        return true;
      });
    });
  }

  const successRows = [
    ['204 without a body', 204, '', undefined],
    ['200 that is not JSON', 200, 'OK', undefined],
    ['200 with only blanks', 200, '  \n', undefined],
    ['200 with JSON null', 200, 'null', null],
    ['200 with a byte order mark', 200, '\ufeff{"a":"中"}', { a: '中' }],
  ];
  for (const [name, status, body, expected] of successRows) {
    test(`success: ${name}`, async () => {
      for (const bytes of [true, false]) {
        const send = recordingSend(() => stubResponse(status, body, { bytes }));
        assert.deepEqual(await clientWith(send).me(), expected);
      }
    });
  }

  test('invalid UTF-8 becomes U+FFFD in the error text', async () => {
    const body = Uint8Array.from([0x7b, 0x22, 0x61, 0x22, 0x3a, 0x22, 0xff, 0xc3, 0x22, 0x7d]); // {"a":"\xff\xc3"}
    const send = recordingSend(() => stubResponse(500, body));
    await assert.rejects(clientWith(send).me(), (err) => {
      assert.equal(err.text, '{"a":"\ufffd\ufffd"}');
      assert.deepEqual(err.json, { a: '\ufffd\ufffd' });
      return true;
    });
  });
});

describe('retire', () => {
  afterEach(() => setFetchForTesting(null));

  test('replies that arrive after sign-out settle nothing: no view or toast hears of them', async () => {
    const replies = [];
    const send = recordingSend(() => new Promise((resolve, reject) => replies.push({ resolve, reject })));
    const client = clientWith(send);
    const settled = [];
    for (const request of [client.me(), client.agentCredsSave('binance', {}), client.evaluate({})]) {
      request.then(
        () => settled.push('resolved'),
        () => settled.push('rejected'),
      );
    }
    while (send.calls.length < 3) await new Promise((resolve) => setTimeout(resolve, 1));
    client.retire();
    replies[0].resolve(stubResponse(200, '{"tier":"pro"}'));
    replies[1].resolve(stubResponse(401, '{"error":"unauthorized"}'));
    replies[2].reject(new TypeError('fetch failed'));
    await new Promise((resolve) => setTimeout(resolve, 20));
    assert.deepEqual(settled, []);
  });
});

describe('errorReason', () => {
  const plain = new Error('boom');
  const noMessage = new Error();
  const rows = [
    ['nothing', undefined, 'unknown'],
    ['null', null, 'unknown'],
    ['false', false, 'unknown'],
    ['empty text', '', 'unknown'],
    ['network kind wins over status', { kind: 'network', status: 401 }, 'network'],
    ['401', { status: 401, message: 'x' }, 'unauthorized'],
    ['403', { status: 403 }, 'forbidden'],
    ['429', { status: 429 }, 'rate_limited'],
    ['other status with message', { status: 418, message: 'teapot' }, 'http_418: teapot'],
    ['other status without message', { status: 503 }, 'http_503: '],
    ['zero status falls through to the message', { status: 0, message: 'aborted' }, 'aborted'],
    ['a text status is not a status', { status: '500', message: 'm' }, 'm'],
    ['plain text failure', 'Request cancelled', 'Request cancelled'],
    ['error with a message', plain, 'boom'],
    ['error without a message', noMessage, 'Error'],
    ['object without message', { toString: () => 'custom' }, 'custom'],
  ];
  for (const [name, value, expected] of rows) {
    test(name, () => assert.equal(errorReason(value), expected));
  }

  test('never throws, even for values that cannot become text', () => {
    assert.equal(typeof errorReason(Object.create(null)), 'string');
  });
});

describe('health and status', () => {
  afterEach(() => setFetchForTesting(null));

  const healthRows = [
    ['200 with ok true', () => stubResponse(200, '{"ok":true}'), true],
    ['204 with ok true', () => stubResponse(204, '{"ok":true}'), true],
    ['503 with ok true', () => stubResponse(503, '{"ok":true}'), false],
    ['200 with ok "true"', () => stubResponse(200, '{"ok":"true"}'), false],
    ['200 with ok 1', () => stubResponse(200, '{"ok":1}'), false],
    ['200 with JSON null', () => stubResponse(200, 'null'), false],
    ['200 not JSON', () => stubResponse(200, 'healthy'), false],
    ['unreadable body', () => stubResponse(200, '', { readError: 'broken' }), false],
    [
      'refused send',
      () => {
        throw 'url not allowed on the configured scope: x';
      },
      false,
    ],
  ];
  for (const [name, answer, expected] of healthRows) {
    test(`health: ${name}`, async () => {
      const send = recordingSend(answer);
      assert.equal(await clientWith(send).health(), expected);
    });
  }

  test('health sends a plain unsigned GET', async () => {
    const send = recordingSend(() => stubResponse(200, '{"ok":true}'));
    await clientWith(send, { endpoint: ENDPOINT + '/' }).health();
    assert.deepEqual(send.calls, [{ url: ENDPOINT + '/api/health', init: undefined }]);
  });

  test('status resolves to the body whatever the status code', async () => {
    const send = recordingSend(() => stubResponse(404, '{"error":"not_found","up":false}'));
    assert.deepEqual(await clientWith(send).status(), { error: 'not_found', up: false });
    assert.deepEqual(send.calls, [{ url: ENDPOINT + '/api/status', init: undefined }]);
  });

  test('status passes send and parse failures through unchanged', async () => {
    await assert.rejects(
      clientWith(
        recordingSend(() => {
          throw 'refused';
        }),
      ).status(),
      (e) => e === 'refused',
    );
    await assert.rejects(clientWith(recordingSend(() => stubResponse(200, '<html>'))).status(), SyntaxError);
  });
});

describe('getFetch', () => {
  const savedFetch = globalThis.fetch;
  afterEach(() => {
    globalThis.fetch = savedFetch;
    delete globalThis.__zarnBridge;
    setFetchForTesting(null);
  });

  test('outside the host: the page fetch, bound to the page, chosen once', async () => {
    const seen = [];
    globalThis.fetch = function (url) {
      seen.push([this, url]);
      return Promise.resolve(stubResponse(200, '{"ok":true}'));
    };
    setFetchForTesting(null);
    const send = await getFetch();
    globalThis.fetch = () => {
      throw new Error('a later fetch must not be picked up');
    };
    assert.equal(await getFetch(), send);
    assert.equal(await new ApiClient({ endpoint: 'http://127.0.0.1:9', secretHex: SECRET }).health(), true);
    assert.deepEqual(seen, [[globalThis, 'http://127.0.0.1:9/api/health']]);
  });

  const bindingPresent = existsSync(path.join(repoRoot, 'web/bindings/http.js'));
  test(
    'inside the host with no loadable binding: falls back to the page fetch',
    { skip: bindingPresent && 'the HTTP binding exists in this tree' },
    async () => {
      globalThis.__zarnBridge = {
        invoke: async () => {
          throw new Error('not expected');
        },
      };
      let called = false;
      globalThis.fetch = async () => {
        called = true;
        return stubResponse(200, '{"ok":true}');
      };
      setFetchForTesting(null);
      const send = await getFetch();
      await send('http://127.0.0.1:9/api/health');
      assert.equal(called, true);
    },
  );
});
