/**
 * The sign-in record that survives restarts. The record (server address and
 * key identifier) lives in the host's store file, or in web storage when the
 * store cannot be had; the secret lives in the desktop keyring, or only in
 * memory when the keyring is out of reach. The secret is never written to
 * the record; a record of an older client that still holds it keeps it until
 * the keyring has taken it over.
 */

import { insideHost } from '../bindings/core.js';

const SESSION_KEY = 'session.v1';
const STORE_FILE = 'zarn-session.json';
const LAST_ENDPOINT_KEY = 'zarn.lastEndpoint';

// ---------------------------------------------------------------------------
// Storage backends

/** The host's store file; every change is saved at once. */
function storeFileBackend(store) {
  return Object.freeze({
    async get(key) {
      const value = await store.get(key);
      return value === undefined ? null : value;
    },
    async set(key, value) {
      await store.set(key, value);
      await store.save();
    },
    async remove(key) {
      await store.delete(key);
      await store.save();
    },
    async clear() {
      await store.clear();
      await store.save();
    },
  });
}

/** The document's web storage, values kept as compact JSON text. */
function webStorageBackend() {
  return Object.freeze({
    async get(key) {
      const text = globalThis.localStorage.getItem(key);
      return text === null ? null : JSON.parse(text);
    },
    async set(key, value) {
      globalThis.localStorage.setItem(key, JSON.stringify(value));
    },
    async remove(key) {
      globalThis.localStorage.removeItem(key);
    },
    async clear() {
      globalThis.localStorage.clear();
    },
  });
}

async function chooseBackend() {
  if (insideHost()) {
    try {
      const { LazyStore } = await import('../bindings/store.js');
      return storeFileBackend(new LazyStore(STORE_FILE));
    } catch {
      // No store binding: web storage keeps the record, even inside the host.
    }
  }
  return webStorageBackend();
}

/** Decided on the first call; callers racing that call share the same answer. */
let backend = null;

/** The storage backend of this document, chosen once. */
export function getSessionStorage() {
  if (!backend) backend = chooseBackend();
  return backend;
}

// ---------------------------------------------------------------------------
// Secret

/** Holds the secret for this document when the keyring cannot. */
let memorySlot = null;

function secretBinding() {
  return import('../bindings/secret.js');
}

/**
 * Keyring inside the host; the memory slot outside it or when the keyring fails.
 * @returns {Promise<'keyring' | 'memory' | 'refused'>} where the secret now rests:
 *   'refused' is the memory slot after the keyring turned it down inside the host
 */
async function keepSecret(endpoint, keyId, secretHex) {
  let kept = 'memory';
  if (insideHost()) {
    try {
      const { storeSecret } = await secretBinding();
      await storeSecret(endpoint, keyId, secretHex);
      memorySlot = null;
      return 'keyring';
    } catch {
      // Fall back to memory: signed in for this run only.
      kept = 'refused';
    }
  }
  memorySlot = { endpoint, keyId, secretHex };
  return kept;
}

/** The secret for this pair, or undefined; rejects when the keyring will not answer. */
async function lookUpSecret(endpoint, keyId) {
  if (memorySlot && memorySlot.endpoint === endpoint && memorySlot.keyId === keyId) {
    return memorySlot.secretHex;
  }
  if (!insideHost()) return undefined;
  const { lookupSecret } = await secretBinding();
  const secret = await lookupSecret(endpoint, keyId);
  return typeof secret === 'string' && secret !== '' ? secret : undefined;
}

// ---------------------------------------------------------------------------
// Session operations

function isPlainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function textMember(record, name) {
  const value = record[name];
  return typeof value === 'string' ? value : undefined;
}

function sessionOf(endpoint, keyId, secretHex) {
  const session = {};
  if (endpoint !== undefined) session.endpoint = endpoint;
  if (keyId !== undefined) session.keyId = keyId;
  if (secretHex !== undefined) session.secretHex = secretHex;
  return session;
}

/**
 * The stored session without `me`, or null when no record is stored.
 * `secretHex` is absent when no secret is found; `keyringFailure` then holds the keyring's
 * refusal, if it refused the look-up (a dismissed unlock prompt, no keyring this time), so that
 * the caller can say the secret was not lost. A record of an older client
 * that still holds the secret is moved over to the keyring on the way; until
 * the keyring has taken the secret that record stays exactly as it is, since
 * it may hold the subscriber's only copy (the secret is shown once, at issue).
 * @returns {Promise<{endpoint?: string, keyId?: string, secretHex?: string} | null>}
 */
export async function loadSession() {
  const storage = await getSessionStorage();
  const stored = await storage.get(SESSION_KEY);
  if (stored === null || stored === undefined) return null;

  // Not an object: an incomplete session, which leads to the sign-in screen.
  const record = isPlainObject(stored) ? stored : {};
  const endpoint = textMember(record, 'endpoint');
  const keyId = textMember(record, 'keyId');
  const oldSecret = textMember(record, 'secretHex');

  if (oldSecret) {
    const kept = endpoint && keyId ? await keepSecret(endpoint, keyId, oldSecret) : 'memory';
    if (kept === 'keyring') {
      const { secretHex: _dropped, ...withoutSecret } = record;
      await storage.set(SESSION_KEY, withoutSecret);
    }
    // Otherwise the secret serves this run from the record; the next start tries again.
    return sessionOf(endpoint, keyId, oldSecret);
  }

  let secretHex;
  let keyringFailure;
  try {
    if (endpoint && keyId) secretHex = await lookUpSecret(endpoint, keyId);
  } catch (error) {
    keyringFailure = error;
  }
  const session = sessionOf(endpoint, keyId, secretHex);
  if (keyringFailure !== undefined) session.keyringFailure = keyringFailure;
  return session;
}

/**
 * Persists a sign-in: the secret first, then the record without it.
 * Rejects when the record cannot be written, with what was stored before put back.
 * @param {{endpoint: string, keyId: string, secretHex: string}} session
 * @returns {Promise<{keyringRefused: boolean}>} keyringRefused: inside the host the keyring
 *   would not take the secret, so it lasts only for this run and the caller should say so
 */
export async function saveSession({ endpoint, keyId, secretHex }) {
  const storage = await getSessionStorage();
  // What a failed write puts back: the stored record (a retry after a failed start check signs
  // in over it), the secret that goes with it, and the memory slot.
  const before = await storage.get(SESSION_KEY).catch(() => null);
  const old = isPlainObject(before) ? before : {};
  const oldEndpoint = textMember(old, 'endpoint');
  const oldKeyId = textMember(old, 'keyId');
  // A keyring that will not say (`oldUnknown`) may still hold the earlier secret: not to be cleared.
  let oldUnknown = false;
  const oldSecret =
    oldEndpoint && oldKeyId
      ? await lookUpSecret(oldEndpoint, oldKeyId).catch(() => {
          oldUnknown = true;
        })
      : undefined;
  const oldSlot = memorySlot;
  const kept = await keepSecret(endpoint, keyId, secretHex);
  try {
    // An older client's record that holds this very secret keeps it while the keyring will not.
    const same = old.secretHex === secretHex && oldEndpoint === endpoint && oldKeyId === keyId;
    if (kept !== 'refused' || !same) await storage.set(SESSION_KEY, { endpoint, keyId });
  } catch (error) {
    // Not signed in after all, and nothing that was stored before is lost: the keyring holds the
    // earlier secret again (or nothing), and the record goes back into the store, whose memory
    // is written at exit (the file itself was never changed). The new secret outlives neither.
    if (oldSecret) await keepSecret(oldEndpoint, oldKeyId, oldSecret);
    else if (!oldUnknown) await clearSession().catch(() => {});
    memorySlot = oldSlot;
    if (before !== null) await storage.set(SESSION_KEY, before).catch(() => {});
    throw error;
  }
  return { keyringRefused: kept === 'refused' };
}

/**
 * Forgets the record and the secret. Rejects, once the record is gone, when the keyring would not
 * delete the client's items (a locked item): the caller says so, rather than let the user believe
 * the key has left this machine. Whether the keyring held this very secret cannot be told from
 * here (a store it refused may have left an earlier item of the same key), so every refusal counts.
 */
export async function clearSession() {
  let failure;
  memorySlot = null;
  if (insideHost()) {
    try {
      const { clearSecrets } = await secretBinding();
      await clearSecrets();
    } catch (error) {
      failure = error;
    }
  }
  const storage = await getSessionStorage();
  await storage.remove(SESSION_KEY);
  if (failure) throw failure;
}

// ---------------------------------------------------------------------------
// Last endpoint (web storage; refusing storage only means nothing is remembered)

/** The endpoint of the last successful sign-in, or the empty text. */
export function readLastEndpoint() {
  try {
    const value = globalThis.localStorage?.getItem(LAST_ENDPOINT_KEY);
    return typeof value === 'string' ? value : '';
  } catch {
    return '';
  }
}

export function rememberLastEndpoint(endpoint) {
  try {
    globalThis.localStorage?.setItem(LAST_ENDPOINT_KEY, String(endpoint));
  } catch {
    // Not remembered; the next start shows an empty server field.
  }
}
