// Profile tab: the signed-in key and its subscription, copying the key id,
// signing out, and the client's version.
import { translate } from '../core/i18n.js';
import { textOf } from '../core/text.js';
import { escapeHtml, fillTexts, fromHtml } from './dom.js';
import { icons } from './icons.js';
import { showToast } from './toast.js';
import { dateText, rateText, tierText } from './me-record.js';

/** The application's version, as the host reports it. */
export const appVersion = '0.1.0';

const COPIED_MS = 1200;
const CLIPPED = 'max-width:60%;overflow:hidden;text-overflow:ellipsis;white-space:nowrap';

/**
 * Green only for exactly "active". A record without a status comes from a key
 * the server has just accepted, so it is shown as active, green as well.
 */
function statusPillMarkup(status) {
  const effective = textOf(status) || 'active';
  const key = `status.${effective}`;
  const translated = translate(key);
  const text = translated === key ? effective : translated;
  const kind = effective === 'active' ? 'pill-ok' : 'pill-danger';
  return `<span class="pill ${kind}"><span class="dot"></span>${escapeHtml(text)}</span>`;
}

function kvRow(labelKey, valueMarkup) {
  return `<div class="kv"><span class="kv-k" data-i="${labelKey}"></span><span class="kv-v">${valueMarkup}</span></div>`;
}

/** A row for a long machine value: monospace, cut with an ellipsis. */
function monoRow(labelKey, id, value) {
  return `<div class="kv"><span class="kv-k" data-i="${labelKey}"></span><span class="kv-v mono" id="${id}" style="${CLIPPED}">${escapeHtml(value)}</span></div>`;
}

function markup(session, me) {
  const rate = rateText(me);
  const created = dateText(me.created, '—');
  const expires = dateText(me.expires, translate('home.never'));
  const keyId = textOf(session?.keyId) || '—';
  return `
<div class="view view-enter">
  <div class="card">
    <h2 data-i="me.title"></h2>
    <div class="spacer-sm"></div>
    ${monoRow('me.keyId', 'm-kid', keyId)}
    ${kvRow('me.tier', escapeHtml(tierText(me)))}
    ${kvRow('me.status', statusPillMarkup(me.status))}
    ${kvRow('me.rate', `${escapeHtml(rate)} / min`)}
    ${kvRow('me.created', escapeHtml(created))}
    ${kvRow('me.expires', escapeHtml(expires))}
    ${monoRow('me.endpoint', 'm-end', session?.endpoint ?? '')}
    <div class="spacer"></div>
    <button class="btn btn-soft block" id="m-copy">${icons.copy}<span data-i="me.copy"></span></button>
  </div>
  <div class="card">
    <h2 data-i="me.actions"></h2>
    <div class="spacer-sm"></div>
    <button class="btn btn-danger block" id="m-signout">${icons.out}<span data-i="me.signout"></span></button>
  </div>
  <div class="card">
    <h2 data-i="me.about"></h2>
    <div class="sub">${escapeHtml(translate('me.version', { v: appVersion }))}</div>
    <div class="sub" data-i="app.tag"></div>
  </div>
</div>`;
}

/** Copies the key id; a clipboard that refuses is not reported. */
async function copyKeyId(session) {
  try {
    await navigator.clipboard.writeText(textOf(session?.keyId) || '');
  } catch {
    return;
  }
  showToast(translate('me.copied'), 'ok', COPIED_MS);
}

/**
 * @param {{session: {endpoint: string, keyId: string, me?: object}, onSignout: () => unknown}} context
 * @returns {HTMLElement}
 */
export function buildProfileView({ session, onSignout }) {
  const view = fromHtml(markup(session, session?.me ?? {}));
  fillTexts(view);
  view.querySelector('#m-copy').addEventListener('click', () => {
    copyKeyId(session);
  });
  const signout = view.querySelector('#m-signout');
  signout.addEventListener('click', () => {
    if (!window.confirm(translate('auth.signoutConfirm'))) return;
    // The keyring may take a while to answer; one sign-out is all that may run.
    signout.disabled = true;
    onSignout();
  });
  return view;
}
