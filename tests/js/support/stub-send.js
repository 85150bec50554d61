// A send function that records its calls and answers from a script, standing
// in for the host's HTTP binding where a real server cannot produce the case.

/**
 * A response as the host binding or fetch gives it.
 * @param {number} status
 * @param {string|Uint8Array} body
 * @param {{bytes?: boolean, readError?: unknown}} [options]
 *   bytes: offer arrayBuffer() (fetch) rather than text() only (host binding)
 */
export function stubResponse(status, body = '', { bytes = true, readError } = {}) {
  const raw = typeof body === 'string' ? new TextEncoder().encode(body) : body;
  const response = {
    ok: status >= 200 && status <= 299,
    status,
    async text() {
      if (readError !== undefined) throw readError;
      // Keeps a leading BOM, as a binding that decodes naively would.
      return new TextDecoder('utf-8', { ignoreBOM: true }).decode(raw);
    },
    async json() {
      return JSON.parse(await this.text());
    },
  };
  if (bytes) {
    response.arrayBuffer = async () => {
      if (readError !== undefined) throw readError;
      return raw.buffer.slice(raw.byteOffset, raw.byteOffset + raw.byteLength);
    };
  }
  return response;
}

/**
 * @param {(url: string, init?: object) => Promise<object>|object} answer
 * @returns {Function & {calls: Array<{url: string, init?: object}>}}
 */
export function recordingSend(answer) {
  const calls = [];
  const send = async (url, init) => {
    calls.push({ url, init });
    return answer(url, init);
  };
  send.calls = calls;
  return send;
}
