// Binding of the store service: a JSON key-value store kept in a file of the application's data
// directory. The store is opened lazily, on its first operation.
import { invoke, Resource } from './core.js';

/** A store opened by relative file name on first use; a failed opening is remembered. */
export class LazyStore {
  #path;
  #options;
  #opening = null;

  constructor(path, options = {}) {
    this.#path = path;
    this.#options = options;
  }

  #store() {
    if (!this.#opening) {
      this.#opening = invoke('store.load', { path: this.#path, options: this.#options }).then(
        (rid) => new Resource(rid),
      );
    }
    return this.#opening;
  }

  async #call(operation, args = {}) {
    const store = await this.#store();
    return invoke(operation, { rid: store.rid, ...args });
  }

  /** The key's value, or undefined when the key is absent. */
  async get(key) {
    const [value, exists] = await this.#call('store.get', { key });
    return exists ? value : undefined;
  }

  set(key, value) {
    return this.#call('store.set', { key, value });
  }

  has(key) {
    return this.#call('store.has', { key });
  }

  delete(key) {
    return this.#call('store.delete', { key });
  }

  clear() {
    return this.#call('store.clear');
  }

  reset() {
    return this.#call('store.reset');
  }

  keys() {
    return this.#call('store.keys');
  }

  values() {
    return this.#call('store.values');
  }

  entries() {
    return this.#call('store.entries');
  }

  length() {
    return this.#call('store.length');
  }

  reload() {
    return this.#call('store.reload');
  }

  save() {
    return this.#call('store.save');
  }

  async close() {
    const store = await this.#store();
    return store.close();
  }
}

/** The handle of a store already opened in this process, or null. */
export async function getStore(path) {
  const rid = await invoke('store.getStore', { path });
  return rid == null ? null : new Resource(rid);
}
