// In-memory stand-ins for what the session module reaches: the host's bridge
// (store file service and keyring service) and the document's web storage.
import { register } from 'node:module';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

import { repoRoot } from './paths.js';

/** Values cross the bridge as JSON, so nothing is shared by reference. */
const copy = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

/**
 * The host side: store files by relative name (what a save last wrote), the
 * keyring's items, and per-operation failures given as the host's plain text.
 */
export class FakeHost {
  constructor({ files = {}, keyring = [], fail = {} } = {}) {
    this.files = new Map(Object.entries(files).map(([name, value]) => [name, copy(value)]));
    this.keyring = copy(keyring);
    this.fail = { ...fail };
    this.calls = [];
    this.open = new Map(); // file name -> {rid, data}
    this.byRid = new Map();
  }

  /** The object the page sees as globalThis.__zarnBridge. */
  get bridge() {
    return { invoke: (operation, args) => this.invoke(operation, args) };
  }

  callsOf(operation) {
    return this.calls.filter(([name]) => name === operation).map(([, args]) => args);
  }

  async invoke(operation, args = {}) {
    this.calls.push([operation, copy(args)]);
    if (Object.hasOwn(this.fail, operation)) throw this.fail[operation];
    return copy(this.#answer(operation, copy(args)));
  }

  #answer(operation, args) {
    switch (operation) {
      case 'store.load': {
        // The same file opened again in one process is the store already open.
        let store = this.open.get(args.path);
        if (!store) {
          store = { rid: 100 + this.open.size, data: copy(this.files.get(args.path) ?? {}), path: args.path };
          this.open.set(args.path, store);
          this.byRid.set(store.rid, store);
        }
        return store.rid;
      }
      case 'store.get': {
        const { data } = this.#store(args.rid);
        const exists = Object.hasOwn(data, args.key);
        return [exists ? data[args.key] : null, exists];
      }
      case 'store.set':
        this.#store(args.rid).data[args.key] = args.value;
        return null;
      case 'store.delete': {
        const { data } = this.#store(args.rid);
        const existed = Object.hasOwn(data, args.key);
        delete data[args.key];
        return existed;
      }
      case 'store.clear':
        this.#store(args.rid).data = {};
        return null;
      case 'store.save': {
        const store = this.#store(args.rid);
        this.files.set(store.path, copy(store.data));
        return null;
      }
      case 'secret.storeSecret':
        this.keyring = [{ endpoint: args.endpoint, keyId: args.keyId, secret: args.secret }];
        return null;
      case 'secret.lookupSecret': {
        const item = this.keyring.find((i) => i.endpoint === args.endpoint && i.keyId === args.keyId);
        return item ? item.secret : null;
      }
      case 'secret.clearSecrets':
        this.keyring = [];
        return null;
      default:
        throw `no such operation: ${operation}`;
    }
  }

  #store(rid) {
    const store = this.byRid.get(rid);
    if (!store) throw 'bad resource id';
    return store;
  }
}

/** Web storage over a Map holding texts; `refuse` names the methods that throw. */
export class FakeWebStorage {
  constructor(entries = {}, { refuse = [] } = {}) {
    this.map = new Map(Object.entries(entries));
    this.refuse = new Set(refuse);
  }
  #check(method) {
    if (this.refuse.has(method)) throw new Error(`${method} refused`);
  }
  getItem(key) {
    this.#check('getItem');
    return this.map.has(key) ? this.map.get(key) : null;
  }
  setItem(key, value) {
    this.#check('setItem');
    this.map.set(key, String(value));
  }
  removeItem(key) {
    this.#check('removeItem');
    this.map.delete(key);
  }
  clear() {
    this.#check('clear');
    this.map.clear();
  }
}

function setGlobal(name, value) {
  if (value === undefined) delete globalThis[name];
  else Object.defineProperty(globalThis, name, { value, configurable: true, writable: true });
}

let documents = 0;

/**
 * A new document: installs the bridge (inside the host) or none, and the web
 * storage, then imports a new instance of the session module, whose backend
 * choice and memory slot start empty as after a reload.
 * @param {{host?: FakeHost, storage?: FakeWebStorage, storeBindingMissing?: boolean}} env
 */
export async function freshDocument({ host, storage, storeBindingMissing = false } = {}) {
  setGlobal('__zarnBridge', host ? host.bridge : undefined);
  setGlobal('localStorage', storage);
  const url = pathToFileURL(path.join(repoRoot, 'web/core/session.js'));
  url.search = `?document=${++documents}${storeBindingMissing ? '&no-store-binding' : ''}`;
  return import(url.href);
}

export function leaveDocument() {
  setGlobal('__zarnBridge', undefined);
  setGlobal('localStorage', undefined);
}

let hooksRegistered = false;

/** From then on, a session module imported with "no-store-binding" cannot load the store binding. */
export function refuseStoreBindingForMarkedDocuments() {
  if (hooksRegistered) return;
  hooksRegistered = true;
  register(new URL('./no-store-binding-hooks.js', import.meta.url));
}
