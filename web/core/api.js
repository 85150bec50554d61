/**
 * Client for the operator's server. Every operation but health and status is
 * signed; responses become parsed JSON or an ApiError. Inside the host the
 * requests go through the native HTTP service, otherwise through the page's
 * own fetch.
 */

import { insideHost } from '../bindings/core.js';
import { toCompactJson } from './json.js';
import { signedHeaders } from './sign.js';

/** The failure of an ApiClient operation: "network" or "http". */
export class ApiError extends Error {
  /**
   * @param {string} message
   * @param {{kind: 'network', cause: unknown} |
   *         {kind: 'http', status: number, json: unknown, text: string}} details
   */
  constructor(message, details) {
    super(message);
    this.name = 'ApiError';
    this.kind = details.kind;
    if (details.kind === 'http') {
      this.status = details.status;
      this.json = details.json;
      this.text = details.text;
    } else {
      this.cause = details.cause;
    }
  }
}

// ---------------------------------------------------------------------------
// Send function

/** The send function kept for the life of the document once chosen. */
let chosenSend = null;

/**
 * The send function all operations use, chosen on first use: the native HTTP
 * service's binding inside the host, else the page's fetch. A binding that
 * fails to load leaves the page's fetch in its place.
 * @returns {Promise<(url: string, init?: {method: string, headers: Record<string,string>, body?: string}) => Promise<any>>}
 */
export async function getFetch() {
  if (chosenSend) return chosenSend;
  let send = null;
  if (insideHost()) {
    try {
      const binding = await import('../bindings/http.js');
      if (typeof binding.fetch === 'function') send = binding.fetch;
    } catch {
      // No binding: fall through to the page's fetch.
    }
  }
  // Two operations racing here both arrive at equivalent functions.
  chosenSend = send || globalThis.fetch.bind(globalThis);
  return chosenSend;
}

/** Replaces the kept send function (null forgets it, so the next call chooses again). */
export function setFetchForTesting(send) {
  chosenSend = send || null;
}

// ---------------------------------------------------------------------------
// Responses

const utf8 = new TextDecoder('utf-8');

/**
 * The whole body as text. Bytes are decoded here when the response offers
 * them, so invalid sequences become U+FFFD and a leading BOM is dropped
 * whatever the send function is. A read failure is passed on unchanged.
 */
async function readBodyText(response) {
  if (typeof response.arrayBuffer === 'function') {
    return utf8.decode(await response.arrayBuffer());
  }
  const text = String(await response.text());
  return text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
}

/** Parsed JSON, or undefined for an empty or malformed body. */
function parseBody(text) {
  if (text === '') return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

function isSuccess(status) {
  return status >= 200 && status <= 299;
}

/**
 * The server's own `error` when it gave a text, a number or true, else "http_<status>". An object
 * there is not text: its conversion could throw and hide the status behind a TypeError.
 */
function httpErrorMessage(status, json) {
  const error = json?.error;
  return error && typeof error !== 'object' ? String(error) : `http_${status}`;
}

// ---------------------------------------------------------------------------
// Bodies and paths

/** Characters an identifier keeps as they are in a path (encodeURIComponent's set). */
const UNRESERVED = /^[A-Za-z0-9\-_.!~*'()]$/;
const HEX_UPPER = '0123456789ABCDEF';
const utf8Encoder = new TextEncoder();

/**
 * Percent-encodes one path segment per UTF-8 byte, so "/" becomes "%2F".
 * Unlike encodeURIComponent it never throws: a lone surrogate encodes as U+FFFD.
 */
export function encodePathSegment(value) {
  let out = '';
  for (const ch of String(value)) {
    if (UNRESERVED.test(ch)) {
      out += ch;
      continue;
    }
    for (const byte of utf8Encoder.encode(ch)) {
      out += '%' + HEX_UPPER[byte >> 4] + HEX_UPPER[byte & 15];
    }
  }
  return out;
}

/** A new object with the named members in this order; others are not sent. */
function pick(source, names) {
  const out = {};
  const from = source || {};
  for (const name of names) out[name] = from[name];
  return out;
}

function isBlank(value) {
  return value === undefined || value === null || String(value).trim() === '';
}

/** Credential bodies differ by kind: "ai/<provider>" or "exch/<exchange>". */
function credsBody(id, body) {
  const kind = String(id);
  if (kind.startsWith('ai/')) return pick(body, ['provider', 'model', 'api_key']);
  if (kind.startsWith('exch/')) {
    const out = pick(body, ['exchange', 'api_key', 'api_secret', 'passphrase']);
    if (isBlank(out.passphrase)) delete out.passphrase;
    return out;
  }
  return { ...body };
}

// ---------------------------------------------------------------------------
// Client

/** One server endpoint, key identifier and secret; fixed once built. */
export class ApiClient {
  /**
   * @param {{endpoint: string, keyId?: string|null, secretHex: string}} options
   */
  constructor({ endpoint, keyId = null, secretHex } = {}) {
    // Trailing slashes only: scheme, host, port and base path stay as typed.
    this.endpoint = String(endpoint ?? '').replace(/\/+$/, '');
    this.keyId = keyId ?? null;
    this.secretHex = secretHex;
  }

  /**
   * Ends the client with its session (sign-out): replies still on their way settle nothing, so no
   * view or toast of the session that ended reports them under the next one.
   */
  retire() {
    this.retired = true;
  }

  /**
   * Signs, sends and reads one request.
   * Rejects with ApiError, with the signing error ("invalid secret"), or with
   * the body read failure unchanged.
   * @param {'GET'|'POST'|'PUT'} method
   * @param {string} path starting with "/api/"
   * @param {object} [body]
   */
  async _request(method, path, body) {
    try {
      const bodyText = body === undefined || body === null ? '' : toCompactJson(body);
      const headers = await signedHeaders({
        method,
        path,
        bodyText,
        keyId: this.keyId,
        secretHex: this.secretHex,
      });
      if (bodyText !== '') headers['Content-Type'] = 'application/json';

      const init = { method, headers };
      if (bodyText !== '') init.body = bodyText;
      let response;
      try {
        response = await this._send(path, init);
      } catch (cause) {
        throw new ApiError('network', { kind: 'network', cause });
      }

      const text = await readBodyText(response);
      const json = parseBody(text);
      const status = response.status;
      if (!isSuccess(status)) {
        throw new ApiError(httpErrorMessage(status, json), { kind: 'http', status, json, text });
      }
      return json;
    } finally {
      if (this.retired) await new Promise(() => {});
    }
  }

  /**
   * Sends to the endpoint followed by the path. A data: address fails unsent, as every address
   * but http and https does: the HTTP service would answer it itself, so a sign-in there would
   * succeed, and uploads and saves report done, with no server at all.
   */
  async _send(path, init) {
    const url = this.endpoint + path;
    if (URL.parse(url)?.protocol === 'data:') throw 'data: refused';
    return (await getFetch())(url, init);
  }

  /** True only for a 2xx whose body has `ok` exactly true; never rejects. */
  async health() {
    try {
      const response = await this._send('/api/health');
      const json = parseBody(await readBodyText(response));
      return isSuccess(response.status) && json !== null && typeof json === 'object' && json.ok === true;
    } catch {
      return false;
    }
  }

  /** The parsed body whatever the status; send and parse failures pass unchanged. */
  async status() {
    const response = await this._send('/api/status');
    return JSON.parse(await readBodyText(response));
  }

  me() {
    return this._request('GET', '/api/me');
  }

  entitlement(id) {
    return this._request('GET', '/api/entitlement/' + encodePathSegment(id));
  }

  /** @param {{symbol: string, bid: number, ask: number, last: number, vol: number}} body */
  evaluate(body) {
    return this._request('POST', '/api/evaluate', pick(body, ['symbol', 'bid', 'ask', 'last', 'vol']));
  }

  rules() {
    return this._request('GET', '/api/rules');
  }

  tiers() {
    return this._request('GET', '/api/tiers');
  }

  keys() {
    return this._request('GET', '/api/keys');
  }

  agentConfig() {
    return this._request('GET', '/api/agent/config');
  }

  /** @param {{enabled: boolean, period_min: number, conditions: string, task: string}} body */
  agentConfigSave(body) {
    return this._request('PUT', '/api/agent/config', pick(body, ['enabled', 'period_min', 'conditions', 'task']));
  }

  agentCreds(id) {
    return this._request('GET', '/api/agent/creds/' + encodePathSegment(id));
  }

  /**
   * @param {string} id "ai/<provider>" or "exch/<exchange>"
   * @param {object} body provider, model, api_key; or exchange, api_key, api_secret, passphrase
   */
  agentCredsSave(id, body) {
    return this._request('PUT', '/api/agent/creds/' + encodePathSegment(id), credsBody(id, body));
  }

  agentReports(n = 20) {
    return this._request('GET', `/api/agent/reports/${n}`);
  }
}

// ---------------------------------------------------------------------------
// Reasons

/**
 * A short reason text for any failure value; never throws.
 * @param {unknown} err
 * @returns {string}
 */
export function errorReason(err) {
  try {
    if (!err) return 'unknown';
    if (err.kind === 'network') return 'network';
    const status = err.status;
    if (status === 401) return 'unauthorized';
    if (status === 403) return 'forbidden';
    if (status === 429) return 'rate_limited';
    if (typeof status === 'number' && status !== 0 && !Number.isNaN(status)) {
      const message = err.message == null ? '' : String(err.message);
      return `http_${status}: ${message}`;
    }
    const message = err.message;
    if (message !== undefined && message !== null && message !== '') return String(message);
    return String(err);
  } catch {
    return 'unknown';
  }
}
