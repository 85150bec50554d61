// Binding of the native HTTP service: a fetch-like send function whose requests leave the
// machine from the host (its TLS trust, proxies, redirects and cookie jar), not from the page.
import { base64ToBytes, bytesToBase64, invoke } from './core.js';

const BODILESS = new Set([101, 103, 204, 205, 304]);
const CANCELLED = 'Request cancelled';

/**
 * The most body bytes a response may have. Reading stops beyond it: a hostile or broken server
 * could otherwise fill the web process's memory (and the crash and reload that follow would repeat
 * the request). The client's own bodies are small JSON documents.
 */
const MAX_BODY_BYTES = 16 * 1024 * 1024;

/** Fails the read like a lost connection, so the client reports the reason "network". */
function bodyTooLarge() {
  const error = new Error('response body larger than 16 MiB');
  error.kind = 'network';
  return error;
}

/** The client's headers: a plain object of names and texts. */
function headerPairs(headers) {
  return Object.entries(headers || {}).map(([name, value]) => [name, String(value)]);
}

function concat(chunks) {
  const size = chunks.reduce((n, c) => n + c.length, 0);
  const out = new Uint8Array(size);
  let offset = 0;
  for (const c of chunks) {
    out.set(c, offset);
    offset += c.length;
  }
  return out;
}

/** A response whose body is read once, whole, as bytes, text or JSON. */
function makeResponse(head, headers, readAll) {
  let consumed = false;
  const bytes = () => {
    if (consumed) return Promise.reject(new TypeError('body already read'));
    consumed = true;
    return readAll();
  };
  return {
    ok: head.status >= 200 && head.status <= 299,
    status: head.status,
    headers,
    arrayBuffer: async () => (await bytes()).buffer,
    text: async () => new TextDecoder().decode(await bytes()),
    json: async () => JSON.parse(new TextDecoder().decode(await bytes())),
  };
}

/**
 * send(url) or send(url, {method, headers, body, signal, maxRedirections, connectTimeout, proxy}), the
 * headers a plain object and the body a text, as the API client sends them.
 * Resolves when the response head has arrived; fails when none arrives.
 */
export async function fetch(url, init = {}) {
  const signal = init.signal;
  if (signal && signal.aborted) throw CANCELLED;
  // The client's bodies are texts, sent as their UTF-8 bytes.
  const body = init.body == null ? null : new TextEncoder().encode(String(init.body));
  const options = {
    method: (init.method || 'GET').toUpperCase(),
    url: String(url),
    headers: headerPairs(init.headers),
  };
  options.body = body && body.length ? bytesToBase64(body) : null;
  for (const name of ['maxRedirections', 'connectTimeout', 'proxy', 'danger']) {
    if (init[name] !== undefined) options[name] = init[name];
  }

  const rid = await invoke('http.fetch', options);
  const abort = () => {
    invoke('http.fetchCancel', { rid }).catch(() => {});
  };
  if (signal) signal.addEventListener('abort', abort, { once: true });

  let head;
  try {
    head = await invoke('http.fetchSend', { rid });
  } catch (error) {
    if (signal && signal.aborted) throw CANCELLED;
    throw error;
  } finally {
    if (signal) signal.removeEventListener('abort', abort);
  }

  const bodyRid = head.rid;
  const stop = (failure) => {
    invoke('http.fetchCancelBody', { rid: bodyRid }).catch(() => {});
    return failure;
  };
  let headers;
  try {
    headers = new Headers(head.headers.filter(([name]) => /^[!#$%&'*+.^_`|~0-9A-Za-z-]+$/.test(name)));
  } catch (error) {
    // A value Headers refuses (a bare CR, a NUL) fails the send, as in a browser; the host's
    // exchange must still be let go, or it waits for a reader for the life of the document.
    throw stop(error);
  }
  if (BODILESS.has(head.status)) {
    stop();
    return makeResponse(head, headers, async () => new Uint8Array(0));
  }
  return makeResponse(head, headers, async () => {
    const chunks = [];
    let size = 0;
    // Reads go out in pairs, the second before the first is answered: a small body (its bytes,
    // then the end) takes one round trip to the host instead of two. The host answers them in
    // order and refuses a read left over once the body is over; that refusal is not a failure.
    const read = () => invoke('http.fetchReadBody', { rid: bodyRid });
    for (;;) {
      if (signal && signal.aborted) throw stop(CANCELLED);
      const pair = [read(), read()];
      pair[1].catch(() => {});
      for (const reply of pair) {
        const chunk = base64ToBytes(await reply);
        // The last byte is the flag: 1 alone marks the end; 0 follows data that may continue.
        if (chunk.length === 1 && chunk[0] === 1) return concat(chunks);
        size += chunk.length - 1;
        if (size > MAX_BODY_BYTES) throw stop(bodyTooLarge());
        chunks.push(chunk.subarray(0, chunk.length - 1));
      }
    }
  });
}
