/**
 * Compact JSON text for request bodies.
 *
 * The body text is signed and then sent byte for byte, so its form must not
 * depend on the engine: members in insertion order, no whitespace, absent
 * (undefined) members left out, non-finite numbers as null, and only the
 * escapes JSON requires. Numbers use the engine's shortest round-trip form,
 * which already switches to an exponent below 1e-6 and from 1e21 up.
 */

const SHORT_ESCAPES = Object.freeze({
  '"': '\\"',
  '\\': '\\\\',
  '\b': '\\b',
  '\t': '\\t',
  '\n': '\\n',
  '\f': '\\f',
  '\r': '\\r',
});

/** Characters that need a backslash: quote, backslash, controls, surrogates. */
// eslint-disable-next-line no-control-regex -- the control characters are what is being matched
const NEEDS_ESCAPE = /["\\\u0000-\u001f\ud800-\udfff]/;

function unicodeEscape(code) {
  return '\\u' + code.toString(16).padStart(4, '0');
}

/** Quotes a string; a surrogate is kept only as part of a valid pair. */
export function quoteJsonString(text) {
  if (!NEEDS_ESCAPE.test(text)) return '"' + text + '"';
  let out = '"';
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    const code = text.charCodeAt(i);
    if (SHORT_ESCAPES[ch] !== undefined) {
      out += SHORT_ESCAPES[ch];
    } else if (code < 0x20) {
      out += unicodeEscape(code);
    } else if (code >= 0xd800 && code <= 0xdbff) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        out += ch + text[i + 1];
        i++;
      } else {
        out += unicodeEscape(code);
      }
    } else if (code >= 0xdc00 && code <= 0xdfff) {
      out += unicodeEscape(code);
    } else {
      out += ch;
    }
  }
  return out + '"';
}

/**
 * Number text: String() gives the shortest form that reads back the same,
 * and writes -0 as "0", as JSON.stringify does.
 */
function numberText(value) {
  return Number.isFinite(value) ? String(value) : 'null';
}

/** Values that have no JSON form; left out as members, null in arrays. */
function isAbsent(value) {
  return value === undefined || typeof value === 'function' || typeof value === 'symbol';
}

/**
 * Serialises plain data (objects, arrays, strings, numbers, booleans, null)
 * to compact JSON. Throws TypeError for a bigint or a cyclic structure,
 * as JSON.stringify does.
 * @param {unknown} value
 * @returns {string}
 */
export function toCompactJson(value) {
  const seen = new Set();

  function write(v) {
    if (v === null) return 'null';
    switch (typeof v) {
      case 'string':
        return quoteJsonString(v);
      case 'number':
        return numberText(v);
      case 'boolean':
        return v ? 'true' : 'false';
      case 'bigint':
        throw new TypeError('a bigint has no JSON form');
      case 'object':
        break;
      default:
        return undefined;
    }
    if (seen.has(v)) throw new TypeError('cyclic structure has no JSON form');
    seen.add(v);
    let out;
    if (Array.isArray(v)) {
      out = '[' + v.map((item) => (isAbsent(item) ? 'null' : write(item))).join(',') + ']';
    } else {
      const parts = [];
      for (const [name, member] of Object.entries(v)) {
        if (isAbsent(member)) continue;
        parts.push(quoteJsonString(name) + ':' + write(member));
      }
      out = '{' + parts.join(',') + '}';
    }
    seen.delete(v);
    return out;
  }

  return isAbsent(value) ? undefined : write(value);
}
