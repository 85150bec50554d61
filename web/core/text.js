// Server values shown as text. A hostile server can send any JSON where a text is expected; an
// object whose toString is not a function makes String() throw, so only values that are already
// text or a plain number are shown, and everything else is treated as if the member were absent.

/**
 * A string as it is, a finite number in decimal, anything else undefined (absent).
 * @param {unknown} value
 * @returns {string | undefined}
 */
export function textOf(value) {
  return typeof value === 'string' ? value : Number.isFinite(value) ? String(value) : undefined;
}

/**
 * The text of a value that is neither absent, empty nor zero (the server writes 0 for "no limit"
 * and "no expiry"), else a falsy value.
 * @param {unknown} value
 */
export function nonZeroText(value) {
  return value !== 0 && textOf(value);
}
