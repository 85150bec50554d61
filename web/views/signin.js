// The sign-in view: server address, key identifier and secret; one signed `me` request checks
// the key before anything is saved.
import { ApiClient, errorReason } from '../core/api.js';
import { translate } from '../core/i18n.js';
import { rememberLastEndpoint, readLastEndpoint, saveSession } from '../core/session.js';
import { fillTexts, fromHtml, query } from './dom.js';
import { showToast } from './toast.js';

/** The operator's registration page, fixed at build time. */
export const registrationUrl =
  typeof __ZARN_REGISTRATION_URL__ === 'string' ? __ZARN_REGISTRATION_URL__ : 'https://zarn.example.com/signup';

const FAILURE_TOAST_MS = 3200;
const KEYRING_REFUSED_TOAST_MS = 4000;
const HEX_DIGITS = /^[0-9a-fA-F]+$/;

const signInLogo =
  '<svg viewBox="0 0 40 40" fill="none" stroke="#fff" stroke-width="3" '
  + 'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M9 21l5 5 7-10 5 5.5 6-9.5"/></svg>';

const MARKUP = `
<div class="auth fade-in">
  <div class="auth-top">
    <div class="auth-logo">${signInLogo}</div>
    <div class="auth-title" data-i="auth.title"></div>
    <div class="auth-tag" data-i="auth.tag"></div>
  </div>
  <div class="auth-form">
    <div class="field">
      <label for="f-endpoint" data-i="auth.endpoint"></label>
      <input class="input" id="f-endpoint" autocomplete="off" spellcheck="false">
      <div class="hint" data-i="auth.endpoint.hint"></div>
    </div>
    <div class="field">
      <label for="f-key" data-i="auth.keyId"></label>
      <input class="input" id="f-key" autocomplete="off" spellcheck="false">
    </div>
    <div class="field">
      <label for="f-sec" data-i="auth.secret"></label>
      <input class="input" id="f-sec" type="password" autocomplete="off" spellcheck="false">
      <div class="hint" data-i="auth.secret.hint"></div>
    </div>
    <button class="btn btn-grad block" id="signin"><span class="lbl" data-i="auth.signin"></span></button>
  </div>
  <div class="auth-foot">
    <div class="divider"><span data-i="auth.divider"></span></div>
    <span class="reg-q" data-i="auth.regq"></span>
    <button class="btn-ghost" id="register" data-i="auth.register"></button>
  </div>
</div>`;

const PLACEHOLDERS = Object.freeze([
  ['#f-endpoint', 'auth.endpoint.ph'],
  ['#f-key', 'auth.keyId.ph'],
  ['#f-sec', 'auth.secret.ph'],
]);

function setPlaceholders(view) {
  for (const [selector, key] of PLACEHOLDERS) query(selector, view).placeholder = translate(key);
}

/** Redraws the texts in the current language; what the user typed stays. */
export function refreshSignInView(view) {
  fillTexts(view);
  setPlaceholders(view);
}

function failureToast(reason, durationMs) {
  showToast(translate('auth.invalid', { reason }), 'err', durationMs);
}

/**
 * @param {{
 *   onSuccess: (session: {endpoint: string, keyId: string, secretHex: string, me: object}) => void,
 *   openExternal: (url: string) => Promise<void>,
 *   prefill?: {endpoint?: string, keyId?: string, secretHex?: string} | null,
 * }} options prefill fills the fields, e.g. with a saved key the server could not check
 * @returns {HTMLElement}
 */
export function buildSignInView({ onSuccess, openExternal, prefill = null }) {
  const view = fromHtml(MARKUP);
  const endpointInput = query('#f-endpoint', view);
  const keyInput = query('#f-key', view);
  const secretInput = query('#f-sec', view);
  const button = query('#signin', view);
  const label = query('.lbl', button);

  setPlaceholders(view);
  const lastEndpoint = readLastEndpoint();
  if (lastEndpoint) endpointInput.value = lastEndpoint;
  if (prefill) {
    if (prefill.endpoint) endpointInput.value = prefill.endpoint;
    if (prefill.keyId) keyInput.value = prefill.keyId;
    if (prefill.secretHex) secretInput.value = prefill.secretHex;
  }
  fillTexts(view);

  const showIdle = () => {
    button.disabled = false;
    label.textContent = translate('auth.signin');
  };
  const showVerifying = () => {
    button.disabled = true;
    const spinner = document.createElement('span');
    spinner.className = 'spinner';
    label.replaceChildren(spinner, document.createTextNode(`\u00a0 ${translate('auth.testing')}`));
  };

  button.addEventListener('click', async () => {
    const endpoint = endpointInput.value.trim();
    const keyId = keyInput.value.trim();
    const secretHex = secretInput.value.trim();
    if (!endpoint || !keyId || !secretHex) {
      showToast(translate('g.required'), 'err');
      return;
    }
    if (!HEX_DIGITS.test(secretHex) || secretHex.length % 2 !== 0) {
      failureToast('secret format');
      return;
    }

    showVerifying();
    let me;
    let saved;
    try {
      me = await new ApiClient({ endpoint, keyId, secretHex }).me();
      // No account record, no sign-in: a page that answers every path (a mistyped address) has
      // checked no signature, and would otherwise be trusted with the keys the views upload.
      if (!me || typeof me != 'object' || Array.isArray(me)) throw 0;
      saved = await saveSession({ endpoint, keyId, secretHex });
    } catch (err) {
      failureToast(errorReason(err), FAILURE_TOAST_MS);
      showIdle();
      return;
    }
    rememberLastEndpoint(endpoint);
    onSuccess({ endpoint, keyId, secretHex, me });
    // Signed in for this run only: say so, rather than let the form's hint promise storage.
    if (saved.keyringRefused) showToast(translate('auth.keyringFailed'), 'err', KEYRING_REFUSED_TOAST_MS);
  });

  query('#register', view).addEventListener('click', () => {
    openExternal(registrationUrl);
  });

  return view;
}
