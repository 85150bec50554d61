// Reading the members of the key's `me` record the way the Home and Profile views show them.

/** Absent, null and the empty text all count as "not given". */
export function given(value) {
  return value !== undefined && value !== null && value !== '';
}

/** Given and not zero: the server writes 0 for "no limit" and "no expiry". */
export function givenNonZero(value) {
  return given(value) && value !== 0;
}

/** The tier's name as the server labels it, else its id, else a dash. */
export function tierText(me) {
  if (given(me.tier_label)) return String(me.tier_label);
  if (given(me.tier)) return String(me.tier);
  return '—';
}
