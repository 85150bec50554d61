// The page's binding of the native HTTP service, over a stand-in host that serves body chunks the
// way the bridge does (Base64, with a trailing flag byte).
import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { fetch } from '../../web/bindings/http.js';
import { ApiClient, errorReason, setFetchForTesting } from '../../web/core/api.js';

const SECRET = '0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0';
const MiB = 1024 * 1024;

function framed(bytes, flag) {
  const out = new Uint8Array(bytes.length + 1);
  out.set(bytes);
  out[bytes.length] = flag;
  return Buffer.from(out).toString('base64');
}

/**
 * A host whose response body comes in the chunks `chunkSizes` yields (each of that many bytes),
 * then the end mark. It records every operation called.
 */
function hostServing(chunkSizes, headers = [['content-type', 'application/json']]) {
  const calls = [];
  const encoded = new Map();
  const chunks = chunkSizes[Symbol.iterator]();
  let ended = false;
  const invoke = async (operation, args) => {
    calls.push(operation);
    switch (operation) {
      case 'http.fetch':
        return 7;
      case 'http.fetchSend':
        return {
          status: 200,
          statusText: 'OK',
          url: args.url,
          headers,
          rid: 8,
        };
      case 'http.fetchReadBody': {
        // As the host does: reads that come after the end are refused.
        if (ended) throw 'response body already released';
        const next = chunks.next();
        if (next.done) {
          ended = true;
          return framed(new Uint8Array(0), 1);
        }
        if (!encoded.has(next.value)) encoded.set(next.value, framed(new Uint8Array(next.value).fill(0x20), 0));
        return encoded.get(next.value);
      }
      case 'http.fetchCancelBody':
        return null;
      default:
        throw `unexpected ${operation}`;
    }
  };
  globalThis.__zarnBridge = { invoke };
  return calls;
}

function* endless(size) {
  for (;;) yield size;
}

const count = (calls, operation) => calls.filter((op) => op === operation).length;

describe('response size cap', () => {
  afterEach(() => {
    delete globalThis.__zarnBridge;
    setFetchForTesting(null);
  });

  const cases = [
    { name: 'a body of exactly the cap is read whole', chunks: Array(16).fill(MiB), size: 16 * MiB },
    // Reads go out in pairs, so the read paired with the one past the cap is already on its way.
    { name: 'one byte over the cap fails', chunks: [...Array(16).fill(MiB), 1], reads: 18 },
    { name: 'an endless body stops at the first chunk past the cap', chunks: endless(3 * MiB), reads: 6 },
    { name: 'one huge chunk fails at once', chunks: [16 * MiB + 1], reads: 2 },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const calls = hostServing(c.chunks);
      const response = await fetch('https://example.com/api/me');
      if (c.size !== undefined) {
        assert.equal((await response.arrayBuffer()).byteLength, c.size);
        assert.equal(count(calls, 'http.fetchCancelBody'), 0);
        return;
      }
      await assert.rejects(response.text(), (error) => error.kind === 'network');
      assert.equal(count(calls, 'http.fetchReadBody'), c.reads, 'no read after the cap is seen passed');
      assert.equal(count(calls, 'http.fetchCancelBody'), 1, 'the exchange is let go');
    });
  }

  test('the client reports an oversized body as a network failure', async () => {
    hostServing(endless(4 * MiB));
    setFetchForTesting(fetch);
    const client = new ApiClient({ endpoint: 'https://example.com', keyId: 'zak_1', secretHex: SECRET });
    await assert.rejects(client.me(), (error) => errorReason(error) === 'network');
    hostServing(endless(4 * MiB));
    assert.equal(await client.health(), false);
  });
});

describe('body reads', () => {
  afterEach(() => {
    delete globalThis.__zarnBridge;
  });

  test('a small body costs one round trip: the end is asked for before the bytes arrive', async () => {
    const calls = hostServing([46]);
    const base = globalThis.__zarnBridge.invoke;
    let waiting = 0;
    const waitingAtRead = [];
    globalThis.__zarnBridge = {
      invoke: async (operation, args) => {
        if (operation !== 'http.fetchReadBody') return base(operation, args);
        waitingAtRead.push(waiting++);
        await new Promise((resolve) => setTimeout(resolve, 5));
        waiting--;
        return base(operation, args);
      },
    };
    const response = await fetch('https://example.com/api/health');
    assert.equal((await response.text()).length, 46);
    assert.deepEqual(waitingAtRead, [0, 1]);
    assert.equal(count(calls, 'http.fetchCancelBody'), 0);
  });
});

describe('response heads', () => {
  afterEach(() => {
    delete globalThis.__zarnBridge;
  });

  // Values curl passes through but the page's Headers refuses: the send fails, and the host's
  // exchange is let go instead of waiting for a reader that never comes.
  for (const [name, value] of [
    ['a bare carriage return', 'a\rb'],
    ['a NUL', 'a\0b'],
  ]) {
    test(`a header value with ${name} fails the send and releases the body`, async () => {
      const calls = hostServing([46], [['x-v', value]]);
      await assert.rejects(fetch('https://example.com/api/me'), TypeError);
      assert.equal(count(calls, 'http.fetchCancelBody'), 1);
      assert.equal(count(calls, 'http.fetchReadBody'), 0);
    });
  }
});
