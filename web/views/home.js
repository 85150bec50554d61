// Home tab: a summary of the subscription from the sign-in record, and a
// server health check that can be run again.
import { translate } from '../core/i18n.js';
import { textOf } from '../core/text.js';
import { fillTexts, fromHtml } from './dom.js';
import { icons } from './icons.js';
import { dateText, rateText, tierText } from './me-record.js';

const markup = `
<div class="view view-enter">
  <div class="card card-hero">
    <h2 class="grad-hero-title"></h2>
    <div class="sub" data-i="home.heroSub"></div>
    <div class="spacer"></div>
    <div class="stat-grid">
      <div class="stat"><div class="k" data-i="home.stat.tier"></div><div class="v" id="h-tier" style="color:#fff">—</div></div>
      <div class="stat"><div class="k" data-i="home.stat.allowed"></div><div class="v" id="h-allowed" style="color:#fff">—</div></div>
      <div class="stat"><div class="k" data-i="home.stat.rate"></div><div class="v sm" id="h-rate" style="color:#fff">—</div></div>
      <div class="stat"><div class="k" data-i="home.stat.expires"></div><div class="v sm" id="h-expires" style="color:#fff">—</div></div>
    </div>
  </div>
  <div class="card">
    <h2 data-i="home.quickLook"></h2>
    <div class="spacer-sm"></div>
    <div class="row between" id="h-server-row">
      <div class="row">
        <div class="list-row" style="padding:0;gap:10px">
          <div class="lr-ico" id="h-server-ico"></div>
          <div class="lr-main">
            <div class="lr-title" id="h-server-title"></div>
            <div class="lr-meta" id="h-server-meta">—</div>
          </div>
        </div>
      </div>
      <button class="btn btn-soft sm" id="h-recheck" data-i="strat.check"></button>
    </div>
  </div>
</div>`;

/** "∞" for a wildcard first entry, otherwise how many ids the tier lists. */
function allowedText(strategies) {
  const pieces = (textOf(strategies) ?? '')
    .split(',')
    .map((piece) => piece.trim())
    .filter((piece) => piece !== '');
  if (pieces.length === 0) return '0';
  if (pieces[0] === '*') return translate('home.unlimited');
  return String(pieces.length);
}

function fillSummary(view, me) {
  const tier = tierText(me);
  view.querySelector('.grad-hero-title').textContent = translate('home.tier', { tier });
  view.querySelector('#h-tier').textContent = tier;
  view.querySelector('#h-allowed').textContent = allowedText(me.strategies);
  view.querySelector('#h-rate').textContent = rateText(me);
  view.querySelector('#h-expires').textContent = dateText(me.expires, translate('home.never'));
}

/**
 * Resets the status row, asks the server and shows the answer. Checks are not
 * serialised: every check writes its result when it finishes, so the one that
 * finishes last is what the row shows.
 */
async function checkServer(view, api, session) {
  const ico = view.querySelector('#h-server-ico');
  const title = view.querySelector('#h-server-title');
  const meta = view.querySelector('#h-server-meta');
  title.textContent = translate('g.loading');
  meta.textContent = String(session?.endpoint ?? '');
  ico.innerHTML = '<span class="spinner dark" style="width:16px;height:16px"></span>';

  const healthy = await api.health();

  ico.innerHTML = healthy
    ? `<span style="color:var(--ok)">${icons.check}</span>`
    : `<span style="color:var(--danger)">${icons.cross}</span>`;
  title.textContent = translate(healthy ? 'home.serverOk' : 'home.serverDown');
  // The time of day follows the web view's own locale, not the UI language.
  meta.textContent = translate('home.lastCheck', { when: new Date().toLocaleTimeString() });
}

/**
 * @param {{api: import('../core/api.js').ApiClient, session: {endpoint: string, me?: object}}} context
 * @returns {HTMLElement}
 */
export function buildHomeView({ api, session }) {
  const view = fromHtml(markup);
  const title = view.querySelector('.grad-hero-title');
  title.style.color = '#fff';
  title.style.fontSize = '20px';
  fillTexts(view);
  fillSummary(view, session?.me ?? {});
  view.querySelector('#h-recheck').addEventListener('click', () => {
    checkServer(view, api, session);
  });
  checkServer(view, api, session);
  return view;
}
