/**
 * Compact JSON text for request bodies.
 *
 * The body text is signed and then sent byte for byte, so its form must be fixed: members in
 * insertion order, no whitespace, absent (undefined) members left out, non-finite numbers as
 * null, the shortest round-trip number form, and only the escapes JSON requires, lone
 * surrogates included. ECMAScript pins JSON.stringify to exactly that form (since 2019 it also
 * escapes lone surrogates), so the engine's own serialiser is used; the tests hold it to the
 * form in Node and in the window's WebKit.
 * @param {unknown} value
 * @returns {string | undefined}
 */
export function toCompactJson(value) {
  return JSON.stringify(value);
}
