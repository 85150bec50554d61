// The client against a real HTTP server on loopback through the page's own
// fetch: what arrives on the wire, and how real responses are read.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { createHmac } from 'node:crypto';

import { ApiClient, ApiError, errorReason } from '../../web/core/api.js';

const SECRET = '0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0';
const BASE = '/gateway';

/** Answers by path; every request is recorded with its raw body bytes. */
const answers = {
  '/api/me': [200, 'application/json', '{"tier":"pro","status":"active"}'],
  '/api/agent/config': [204, null, ''],
  '/api/entitlement/a%20b': [200, 'application/json', '{"allowed":true}'],
  '/api/agent/creds/exch%2Fokx': [404, 'application/json', '{"error":"not_found"}'],
  '/api/rules': [401, 'application/json', '{"error":"bad signature"}'],
  '/api/tiers': [500, 'text/html', '<html><body>Internal Server Error</body></html>'],
  '/api/keys': [200, 'application/json', Buffer.from([0xef, 0xbb, 0xbf, ...Buffer.from('{"k":"\xff"}', 'latin1')])],
  '/api/health': [503, 'application/json', '{"ok":true}'],
  '/api/status': [404, 'application/json', '{"up":false}'],
};

let server;
let endpoint;
const received = [];

before(async () => {
  server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      received.push({ method: req.method, url: req.url, headers: req.headers, body });
      const [status, type, payload] = answers[req.url.slice(BASE.length)] ?? [599, null, ''];
      res.writeHead(status, type ? { 'content-type': type } : {});
      res.end(payload);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  endpoint = `http://127.0.0.1:${server.address().port}${BASE}//`;
});

after(() => new Promise((resolve) => server.close(resolve)));

/** What the server would check: the signature over the path below the base path. */
function verifies(request) {
  const ts = request.headers['x-zarn-ts'];
  const signedPath = request.url.slice(BASE.length);
  const canonical = Buffer.concat([Buffer.from(`${request.method}\n${signedPath}\n${ts}\n`), request.body]);
  const expected = createHmac('sha256', Buffer.from(SECRET, 'hex')).update(canonical).digest('hex');
  return request.headers['x-zarn-auth'] === expected;
}

function lastRequest() {
  return received[received.length - 1];
}

describe('signed requests on the wire', () => {
  const client = () => new ApiClient({ endpoint, keyId: 'zak_wire', secretHex: SECRET });

  test('GET keeps the base path, signs from /api/, carries the key id and no body', async () => {
    const before = Math.floor(Date.now() / 1000);
    assert.deepEqual(await client().me(), { tier: 'pro', status: 'active' });
    const request = lastRequest();
    assert.equal(request.url, '/gateway/api/me');
    assert.ok(verifies(request));
    assert.equal(request.headers['x-zarn-key-id'], 'zak_wire');
    assert.ok(Number(request.headers['x-zarn-ts']) >= before);
    assert.match(request.headers['x-zarn-ts'], /^[1-9][0-9]*$/);
    assert.equal(request.headers['content-type'], undefined);
    assert.equal(request.body.length, 0);
  });

  test('a Chinese prompt is signed and sent as the same UTF-8 bytes; 204 resolves to none', async () => {
    const result = await client().agentConfigSave({ enabled: true, period_min: 15, conditions: '', task: '检查仓位' });
    assert.equal(result, undefined);
    const request = lastRequest();
    assert.equal(request.method, 'PUT');
    assert.deepEqual(
      request.body,
      Buffer.from('{"enabled":true,"period_min":15,"conditions":"","task":"检查仓位"}', 'utf8'),
    );
    assert.equal(request.headers['content-type'], 'application/json');
    assert.ok(verifies(request));
  });

  test('identifiers arrive percent-encoded and signed in that form', async () => {
    assert.deepEqual(await client().entitlement('a b'), { allowed: true });
    assert.ok(verifies(lastRequest()));
    await assert.rejects(client().agentCreds('exch/okx'), (err) => {
      assert.equal(lastRequest().url, '/gateway/api/agent/creds/exch%2Fokx');
      assert.ok(verifies(lastRequest()));
      assert.equal(errorReason(err), 'http_404: not_found');
      return true;
    });
  });

  test('401 with an error member and 500 with HTML', async () => {
    await assert.rejects(client().rules(), (err) => {
      assert.ok(err instanceof ApiError);
      assert.equal(err.message, 'bad signature');
      assert.equal(err.status, 401);
      assert.equal(errorReason(err), 'unauthorized');
      return true;
    });
    await assert.rejects(client().tiers(), (err) => {
      assert.equal(err.message, 'http_500');
      assert.equal(err.json, undefined);
      assert.equal(err.text, '<html><body>Internal Server Error</body></html>');
      assert.equal(errorReason(err), 'http_500: http_500');
      return true;
    });
  });

  test('a leading BOM is dropped and invalid UTF-8 becomes U+FFFD', async () => {
    assert.deepEqual(await client().keys(), { k: '\ufffd' });
  });

  test('health is false for a 503 even with ok true; status resolves a 404 body', async () => {
    assert.equal(await client().health(), false);
    assert.equal(lastRequest().headers['x-zarn-auth'], undefined);
    assert.deepEqual(await client().status(), { up: false });
  });
});

describe('nothing listening', () => {
  let deadEndpoint;
  before(async () => {
    const probe = http.createServer();
    await new Promise((resolve) => probe.listen(0, '127.0.0.1', resolve));
    deadEndpoint = `http://127.0.0.1:${probe.address().port}`;
    await new Promise((resolve) => probe.close(resolve));
  });

  test('every operation fails with the reason "network"; health is false', async () => {
    const client = new ApiClient({ endpoint: deadEndpoint, keyId: 'k', secretHex: SECRET });
    await assert.rejects(
      client.me(),
      (err) => err.kind === 'network' && errorReason(err) === 'network' && err.cause !== undefined,
    );
    assert.equal(await client.health(), false);
  });
});
