// Stand-ins for the few browser globals the localisation module touches,
// installed before a fresh copy of the module is imported.
import { coreModuleUrl } from './paths.js';

/** Web storage over a Map; `broken` makes every access throw as a refusing browser does. */
export class FakeStorage {
  constructor(entries = {}, { broken = false } = {}) {
    this.map = new Map(Object.entries(entries));
    this.broken = broken;
  }
  getItem(key) {
    if (this.broken) throw new Error('SecurityError');
    return this.map.has(key) ? this.map.get(key) : null;
  }
  setItem(key, value) {
    if (this.broken) throw new Error('QuotaExceededError');
    this.map.set(key, String(value));
  }
}

function setGlobal(name, value) {
  if (value === undefined) delete globalThis[name];
  else Object.defineProperty(globalThis, name, { value, configurable: true, writable: true });
}

let generation = 0;

/**
 * Installs the globals and imports a new instance of the module, so its
 * start-up language detection runs against them.
 * @param {{storage?: object, language?: string, withDocument?: boolean}} env
 */
export async function freshI18n({ storage, language, withDocument = true } = {}) {
  setGlobal('localStorage', storage);
  setGlobal('navigator', language === undefined ? undefined : { language });
  const document = withDocument ? { documentElement: { lang: 'en' } } : undefined;
  setGlobal('document', document);
  const i18n = await import(coreModuleUrl('i18n.js', `?instance=${++generation}`));
  return { i18n, document };
}
