// Reading the members of the key's `me` record the way the Home and Profile views show them.
import { formatDate, translate } from '../core/i18n.js';
import { nonZeroText, textOf } from '../core/text.js';

/** The tier's name as the server labels it, else its id, else a dash. */
export function tierText(me) {
  return textOf(me.tier_label) || textOf(me.tier) || '—';
}

/** The rate limit as received; absent or 0 is no limit. */
export function rateText(me) {
  return nonZeroText(me.rate_per_min) || translate('home.unlimited');
}

/** A date in Unix seconds as a local date; absent or 0 gives `absent`. */
export function dateText(seconds, absent) {
  return nonZeroText(seconds) ? formatDate(seconds) : absent;
}
