// Risk tab: the server's rule set, read-only, and a tester that sends a
// made-up price signal to the evaluation endpoint.
import { errorReason } from '../core/api.js';
import { translate } from '../core/i18n.js';
import { textOf } from '../core/text.js';
import { escapeHtml, fillTexts, fromHtml } from './dom.js';
import { icons } from './icons.js';
import { showToast } from './toast.js';

const PILL_BY_ACTION = Object.freeze({
  allow: 'pill-ok',
  alert: 'pill-warn',
  throttle: 'pill-warn',
  block: 'pill-danger',
  halt: 'pill-danger',
});

/** The pill class for a rule action; anything unknown is muted. */
export function actionPill(action) {
  return Object.prototype.hasOwnProperty.call(PILL_BY_ACTION, action) ? PILL_BY_ACTION[action] : 'pill-mute';
}

/** The signal's price fields, in the order of the form and of the body; each is labelled risk.field.<name>. */
const SIGNAL_FIELDS = Object.freeze([
  Object.freeze({ name: 'bid', value: '42000' }),
  Object.freeze({ name: 'ask', value: '42010' }),
  Object.freeze({ name: 'last', value: '42005' }),
  Object.freeze({ name: 'vol', value: '12.5' }),
]);

const fieldMarkup = SIGNAL_FIELDS.map(
  ({ name, value }) => `
    <div class="field">
      <label for="ev-${name}" data-i="risk.field.${name}"></label>
      <input class="input" id="ev-${name}" type="number" step="0.0001" value="${value}">
    </div>`,
).join('');

const markup = `
<div class="view view-enter">
  <div class="card">
    <h2 data-i="risk.title"></h2>
    <div class="sub" data-i="risk.sub"></div>
    <div class="row" id="r-meta" style="gap:8px;margin-top:6px"></div>
  </div>
  <div class="card flush">
    <div class="list" id="r-list">
      <div style="padding:18px">
        <div class="skel skel-line w60"></div>
        <div class="skel skel-line w80"></div>
        <div class="skel skel-line w40"></div>
      </div>
    </div>
  </div>
  <div class="card">
    <h2 data-i="risk.evalTitle"></h2>
    <div class="sub" data-i="risk.evalSub"></div>${fieldMarkup}
    <button class="btn btn-grad block" id="ev-run" data-i="risk.evalRun"></button>
    <div class="spacer-sm"></div>
    <pre class="code-out" id="ev-out" hidden></pre>
  </div>
</div>`;

/** A table text for `prefix + name`, or the name as received when no table has one. */
function tableTextOr(prefix, name) {
  const key = prefix + name;
  const text = translate(key);
  return text === key ? name : text;
}

/** The display text of a rule action given as text ("" for none). */
function actionText(action) {
  return tableTextOr('risk.action.', action);
}

/** Terms joined by the rule's logic word, or an italic dash when there are none. */
function termsMarkup(rule) {
  const terms = Array.isArray(rule.terms) ? rule.terms : [];
  if (terms.length === 0) return '<i>—</i>';
  const logic = (textOf(rule.logic) || 'AND').toUpperCase();
  const joiner = `  <span class="dim">${escapeHtml(logic)}</span>  `;
  return terms
    .map((term) =>
      escapeHtml(
        translate('risk.term', {
          field: tableTextOr('risk.field.', textOf(term?.field) ?? ''),
          op: term?.op,
          value: term?.value,
        }),
      ),
    )
    .join(joiner);
}

function ruleMarkup(rule) {
  const action = textOf(rule.action) ?? '';
  const dimmed = rule.enabled === false ? ' style="opacity:.5"' : '';
  return `
<div class="list-row"${dimmed}>
  <div class="lr-ico">${icons.shield}</div>
  <div class="lr-main">
    <div class="lr-title">${escapeHtml(textOf(rule.id) || 'rule')}</div>
    <div class="lr-meta">${termsMarkup(rule)} · ${escapeHtml(translate('risk.severity', { n: textOf(rule.severity) ?? 0 }))}</div>
  </div>
  <div class="lr-tail"><span class="pill ${actionPill(action)}">${escapeHtml(actionText(action))}</span></div>
</div>`;
}

function emptyStateMarkup(icon, title, text) {
  const titleMarkup = title ? `<div class="e-title">${escapeHtml(title)}</div>` : '';
  return `<div class="empty"><div class="e-ico">${icon}</div>${titleMarkup}<div class="e-sub">${escapeHtml(text)}</div></div>`;
}

function mutePill(text) {
  return fromHtml(`<span class="pill pill-mute">${escapeHtml(text)}</span>`);
}

async function loadRules(view, api) {
  const list = view.querySelector('#r-list');
  const meta = view.querySelector('#r-meta');
  try {
    const answer = await api.rules();
    const rules = Array.isArray(answer?.rules) ? answer.rules : [];
    const n = rules.length;
    // Every row is made before anything is shown: a row that cannot be drawn sends the card to
    // the failure state below rather than leaving it half drawn or loading for ever.
    const rows = n
      ? rules.map((rule) => fromHtml(ruleMarkup(rule ?? {})))
      : [fromHtml(emptyStateMarkup(icons.empty, translate('risk.empty.t'), translate('risk.empty.s')))];
    list.replaceChildren(...rows);
    meta.replaceChildren(mutePill(translate(n === 1 ? 'risk.ruleCount' : 'risk.ruleCountP', { n })));
  } catch (error) {
    if (error?.status === 403) {
      // A server that keeps its rules to itself is a normal state, not a failure.
      list.replaceChildren(fromHtml(emptyStateMarkup(icons.shield, translate('risk.title'), translate('risk.sub'))));
      meta.replaceChildren(mutePill('server-side only'));
    } else {
      list.replaceChildren(fromHtml(emptyStateMarkup(icons.warn, '', errorReason(error))));
    }
  }
}

/** A field's number, or null for an empty or invalid entry. */
function numberOf(input) {
  const value = parseFloat(input.value);
  return Number.isNaN(value) ? null : value;
}

async function runEvaluation(view, api, button) {
  const label = button.textContent;
  button.disabled = true;
  button.replaceChildren(fromHtml('<span class="spinner"></span>'));
  const signal = { symbol: 'BTC-USDT' };
  for (const { name } of SIGNAL_FIELDS) signal[name] = numberOf(view.querySelector(`#ev-${name}`));
  try {
    const answer = await api.evaluate(signal);
    const out = view.querySelector('#ev-out');
    out.hidden = false;
    out.textContent = JSON.stringify(answer ?? null, null, 2);
    const action = textOf(answer?.action) || 'allow';
    const stops = action === 'block' || action === 'halt';
    showToast(`→ ${actionText(action)}`, stops ? 'err' : 'ok');
  } catch (error) {
    showToast(errorReason(error), 'err');
  } finally {
    button.disabled = false;
    button.textContent = label;
  }
}

/**
 * @param {{api: import('../core/api.js').ApiClient}} context
 * @returns {HTMLElement}
 */
export function buildRiskView({ api }) {
  const view = fromHtml(markup);
  fillTexts(view);
  loadRules(view, api);
  const button = view.querySelector('#ev-run');
  button.addEventListener('click', () => {
    runEvaluation(view, api, button);
  });
  return view;
}
