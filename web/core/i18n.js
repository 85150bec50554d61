/**
 * Current interface language, text lookup with English fallback, and dates
 * in the language's own format. The language is picked once at load from the
 * saved choice or the browser language and changes only through setLanguage.
 */

import { stringTables } from './strings.js';
import { textOf } from './text.js';

const STORAGE_KEY = 'zarn.lang';

/** The languages offered, in menu order; "stub" tables fall back to English. */
export const languageList = Object.freeze([
  Object.freeze({ code: 'en', label: 'English', native: 'English', status: 'full' }),
  Object.freeze({ code: 'zh', label: 'Chinese', native: '中文', status: 'full' }),
  Object.freeze({ code: 'es', label: 'Spanish', native: 'Español', status: 'stub' }),
  Object.freeze({ code: 'ja', label: 'Japanese', native: '日本語', status: 'stub' }),
  Object.freeze({ code: 'fr', label: 'French', native: 'Français', status: 'stub' }),
  Object.freeze({ code: 'de', label: 'German', native: 'Deutsch', status: 'stub' }),
]);

/** Browser-tag prefixes tried in this order; anything else is English. */
const TAG_PREFIXES = Object.freeze(['zh', 'es', 'ja', 'fr', 'de']);

const hasOwn = (object, key) => Object.prototype.hasOwnProperty.call(object, key);

/** Own keys only, so "constructor" or "__proto__" never count as languages or keys. */
function isLanguage(code) {
  return typeof code === 'string' && hasOwn(stringTables, code);
}

// Web storage may be missing or refuse (private mode, quota, blocked): the
// language still works for this document, so every failure is swallowed.
function readSaved() {
  try {
    return globalThis.localStorage?.getItem(STORAGE_KEY) ?? null;
  } catch {
    return null;
  }
}

function writeSaved(code) {
  try {
    globalThis.localStorage?.setItem(STORAGE_KEY, code);
  } catch {
    // Not saved; the switch still applies to this document.
  }
}

function markDocument(code) {
  const root = globalThis.document?.documentElement;
  if (root) root.lang = code;
}

/**
 * The language to start with: a valid saved choice, else the first of
 * zh/es/ja/fr/de that begins the browser's tag, else "en".
 * The browser-derived answer is not saved, so later starts follow it anew.
 * @returns {string}
 */
export function detectLanguage() {
  const saved = readSaved();
  if (saved && isLanguage(saved)) return saved;
  const tag = String(globalThis.navigator?.language || 'en').toLowerCase();
  return TAG_PREFIXES.find((prefix) => tag.startsWith(prefix)) || 'en';
}

let current = detectLanguage();
markDocument(current);

/** listener -> registration token, in registration order. */
const listeners = new Map();

/** @returns {string} the current language code */
export function currentLanguage() {
  return current;
}

/**
 * Switches, saves, marks the document and notifies every listener, even when
 * the code is already current (screens rely on that to redraw).
 * A code without a table is ignored entirely.
 * @param {string} code
 */
export function setLanguage(code) {
  if (!isLanguage(code)) return;
  current = code;
  writeSaved(code);
  markDocument(code);
  for (const listener of [...listeners.keys()]) {
    // One that was removed by an earlier listener is not called.
    if (!listeners.has(listener)) continue;
    try {
      listener(code);
    } catch {
      // A failing screen must not keep the others from redrawing.
    }
  }
}

/**
 * Registers a listener once; returns a function that removes it. The remover
 * acts only on its own registration, so calling it late does nothing.
 * @param {(code: string) => void} listener
 * @returns {() => void}
 */
export function onLanguageChange(listener) {
  let token = listeners.get(listener);
  if (!token) {
    token = {};
    listeners.set(listener, token);
  }
  return () => {
    if (listeners.get(listener) === token) listeners.delete(listener);
  };
}

/** Parameter value as text. Values may come from a server: anything but a string or a finite number is left out. */
function paramText(value) {
  return textOf(value) ?? '';
}

/**
 * The text for `key` in the current language, else English, else the key.
 * Parameters (an object, or [name, value] pairs) replace "{name}" in order;
 * values go in literally, so "$&" or backslashes are not interpreted.
 * @param {string} key
 * @param {Record<string, unknown> | Array<[string, unknown]>} [params]
 * @returns {string}
 */
export function translate(key, params) {
  const table = stringTables[current];
  let text;
  if (hasOwn(table, key)) text = table[key];
  else if (hasOwn(stringTables.en, key)) text = stringTables.en[key];
  else text = String(key);

  if (params) {
    const pairs = Array.isArray(params) || params instanceof Map ? params : Object.entries(params);
    for (const [name, value] of pairs) {
      text = text.split(`{${name}}`).join(paramText(value));
    }
  }
  return text;
}

/** One formatter per locale, made on first use. */
const dateFormats = new Map();

function dateFormat(code) {
  const locale = code === 'zh' ? 'zh-CN' : code;
  let format = dateFormats.get(locale);
  if (!format) {
    format = new Intl.DateTimeFormat(locale, { year: 'numeric', month: 'short', day: 'numeric' });
    dateFormats.set(locale, format);
  }
  return format;
}

/**
 * A Unix time in seconds as a short local date ("Jan 5, 2025", "2025年1月5日"),
 * or "—" for nothing, zero or a non-number.
 * @param {number} seconds
 * @returns {string}
 */
export function formatDate(seconds) {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds === 0) return '—';
  const date = new Date(seconds * 1000);
  // Beyond the range a Date can hold there is no date to show.
  if (Number.isNaN(date.getTime())) return '—';
  return dateFormat(current).format(date);
}
