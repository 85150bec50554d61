// Shared core of the host bindings: the bridge's call primitive and the handle type for
// resources a service keeps on the host side. Failures reach callers as plain text values.

/** True when the page runs inside the host window (the bridge script is present). */
export function insideHost() {
  return typeof globalThis.__zarnBridge === 'object' && globalThis.__zarnBridge !== null;
}

/** Calls a native operation; resolves with its result, rejects with the host's text. */
export function invoke(operation, args = {}) {
  if (!insideHost()) return Promise.reject('the host bridge is not available');
  return globalThis.__zarnBridge.invoke(operation, args);
}

/** A host-side object (request, response body, store) named by a numeric handle. */
export class Resource {
  #rid;

  constructor(rid) {
    this.#rid = rid;
  }

  get rid() {
    return this.#rid;
  }

  /** Releases the host-side object; later use of the handle fails. */
  async close() {
    return invoke('resources.close', { rid: this.#rid });
  }
}

/** Standard Base64 of bytes, and back; bodies cross the bridge this way. */
export function bytesToBase64(bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

export function base64ToBytes(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
