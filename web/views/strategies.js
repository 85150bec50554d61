// Strategies tab: the built-in catalog against the ids the tier permits, with
// a live entitlement check on a tap of a permitted row.
import { errorReason } from '../core/api.js';
import { translate } from '../core/i18n.js';
import { textOf } from '../core/text.js';
import { escapeHtml, fillTexts, fromHtml } from './dom.js';
import { icons } from './icons.js';
import { showToast } from './toast.js';

/** The strategies this client knows by name, in list order. */
export const strategyCatalog = Object.freeze([
  Object.freeze({ id: 'sports_dc', name: 'Sports — Dixon-Coles', tag: 'Poisson model + Kelly' }),
  Object.freeze({ id: 'okx_daemon', name: 'OKX live daemon', tag: 'spot + perp' }),
  Object.freeze({ id: 'grid_v2', name: 'Grid v2', tag: 'range-bound' }),
  Object.freeze({ id: 'arb_x', name: 'Cross-exchange arbitrage', tag: 'low-latency' }),
  Object.freeze({ id: 'trend_btc', name: 'BTC trend follower', tag: 'momentum' }),
  Object.freeze({ id: 'vol_target', name: 'Vol-targeting overlay', tag: 'risk parity' }),
  Object.freeze({ id: 'mean_rev', name: 'Mean reversion', tag: 'pairs' }),
  Object.freeze({ id: 'options_iv', name: 'Options IV scalper', tag: 'vega' }),
]);

const catalogById = new Map(strategyCatalog.map((entry) => [entry.id, entry]));

const markup = `
<div class="view view-enter">
  <div class="card">
    <h2 data-i="strat.title"></h2>
    <div class="sub" data-i="strat.sub"></div>
  </div>
  <div class="card flush" id="s-list-card">
    <div class="list" id="s-list"></div>
  </div>
  <div class="banner banner-info">${icons.info}<span data-i="strat.list.note"></span></div>
</div>`;

/** The tier's ids in order, trimmed, without empty pieces. */
function tierIds(strategies) {
  return (textOf(strategies) ?? '')
    .split(',')
    .map((piece) => piece.trim())
    .filter((piece) => piece !== '');
}

/**
 * Rows in display order with their permission: a wildcard tier permits the
 * whole catalog and nothing else; otherwise the tier's own ids come first
 * (each once), then the rest of the catalog, not permitted.
 */
function strategyRows(strategies) {
  const ids = tierIds(strategies);
  if (ids.includes('*')) {
    return strategyCatalog.map((entry) => ({ entry, permitted: true }));
  }
  const inTier = [...new Set(ids)];
  const rows = inTier.map((id) => ({
    entry: catalogById.get(id) ?? { id, name: id, tag: '' },
    permitted: true,
  }));
  for (const entry of strategyCatalog) {
    if (!inTier.includes(entry.id)) rows.push({ entry, permitted: false });
  }
  return rows;
}

function rowMarkup({ entry, permitted }) {
  const meta = entry.tag ? `${escapeHtml(entry.id)}  ·  ${escapeHtml(entry.tag)}` : escapeHtml(entry.id);
  const tail = permitted
    ? `<span class="pill pill-ok"><span class="dot"></span>${escapeHtml(translate('strat.allowed'))}</span>`
    : `<span class="pill pill-mute">${escapeHtml(translate('strat.denied'))}</span>`;
  return `
<div class="list-row${permitted ? ' tap' : ''}"${permitted ? ' style="cursor:pointer" role="button" tabindex="0"' : ''}>
  <div class="lr-ico">${icons.strategy}</div>
  <div class="lr-main">
    <div class="lr-title">${escapeHtml(entry.name)}</div>
    <div class="lr-meta">${meta}</div>
  </div>
  <div class="lr-tail">${tail}</div>
</div>`;
}

/** Asks the server about one strategy; every answer and failure becomes a toast. */
async function checkEntitlement(api, entry) {
  try {
    const answer = await api.entitlement(entry.id);
    const allowed = answer?.allowed === true;
    const verdict = translate(allowed ? 'strat.allowed' : 'strat.denied');
    showToast(`${entry.name} · ${verdict}`, allowed ? 'ok' : 'err');
  } catch (error) {
    showToast(errorReason(error), 'err');
  }
}

/**
 * @param {{api: import('../core/api.js').ApiClient, session: {me?: object}}} context
 * @returns {HTMLElement}
 */
export function buildStrategiesView({ api, session }) {
  const view = fromHtml(markup);
  fillTexts(view);
  const list = view.querySelector('#s-list');
  for (const row of strategyRows(session?.me?.strategies)) {
    const element = fromHtml(rowMarkup(row));
    if (row.permitted) {
      element.addEventListener('click', () => {
        checkEntitlement(api, row.entry);
      });
      // A row acts as a button, so the keys of a button work on it too.
      element.addEventListener('keydown', (event) => {
        if (event.key !== 'Enter' && event.key !== ' ') return;
        event.preventDefault();
        checkEntitlement(api, row.entry);
      });
    }
    list.append(element);
  }
  return view;
}
