/**
 * Request signing: HMAC-SHA256 over "METHOD\nPATH\nTS\nBODY", keyed with the
 * hex-decoded key secret. The secret never leaves the client; only the
 * signature, the timestamp and the key identifier travel.
 */

const HEX_DIGITS = '0123456789abcdef';

/** Value of one hex digit; anything else counts as 0 (the server then refuses). */
function nibble(code) {
  if (code >= 0x30 && code <= 0x39) return code - 0x30;
  const lower = code | 0x20;
  if (lower >= 0x61 && lower <= 0x66) return lower - 0x61 + 10;
  return 0;
}

/** Decodes character pairs into bytes, high digit first, either case. */
function decodeSecret(secretHex) {
  const bytes = new Uint8Array(secretHex.length / 2);
  for (let i = 0; i < bytes.length; i++) {
    bytes[i] = (nibble(secretHex.charCodeAt(2 * i)) << 4) | nibble(secretHex.charCodeAt(2 * i + 1));
  }
  return bytes;
}

function toLowerHex(buffer) {
  let out = '';
  for (const byte of new Uint8Array(buffer)) {
    out += HEX_DIGITS[byte >> 4] + HEX_DIGITS[byte & 15];
  }
  return out;
}

/**
 * HMAC-SHA256 of the UTF-8 bytes of `message`, as 64 lower-case hex digits.
 * The key is decoded and imported afresh on every call so nothing derived
 * from the secret outlives one request.
 * @param {string} secretHex even-length hex text
 * @param {string} message
 * @returns {Promise<string>}
 */
export async function hmacSha256Hex(secretHex, message) {
  if (typeof secretHex !== 'string' || secretHex.length % 2 !== 0) {
    throw new Error('invalid secret');
  }
  const subtle = globalThis.crypto.subtle;
  const key = await subtle.importKey('raw', decodeSecret(secretHex), { name: 'HMAC', hash: 'SHA-256' }, false, [
    'sign',
  ]);
  const mac = await subtle.sign('HMAC', key, new TextEncoder().encode(message));
  return toLowerHex(mac);
}

/**
 * The signed text: method, path, timestamp and body joined by line feeds.
 * A request without a body ends with the line feed after the timestamp.
 * @param {string} method upper-case, as sent
 * @param {string} path starting with "/api/", percent-encoded, no query
 * @param {number|string} ts whole seconds since the epoch
 * @param {string} [body] the body text exactly as sent
 */
export function canonicalString(method, path, ts, body) {
  return `${method}\n${path}\n${ts}\n${body || ''}`;
}

/** Whole seconds since the epoch, fraction dropped (not rounded). */
export function unixSeconds(nowMs = Date.now()) {
  return Math.floor(nowMs / 1000);
}

/**
 * The headers that authenticate one request. The clock is read once so the
 * signed timestamp and the sent one are the same text.
 * @param {{method: string, path: string, bodyText?: string, keyId?: string|null, secretHex: string}} request
 * @returns {Promise<Record<string, string>>}
 */
export async function signedHeaders({ method, path, bodyText = '', keyId, secretHex }) {
  const ts = String(unixSeconds());
  const auth = await hmacSha256Hex(secretHex, canonicalString(method, path, ts, bodyText));
  const headers = { 'X-Zarn-Ts': ts, 'X-Zarn-Auth': auth };
  // The identifier is not signed; without one the header is left out entirely.
  if (keyId) headers['X-Zarn-Key-Id'] = String(keyId);
  return headers;
}
