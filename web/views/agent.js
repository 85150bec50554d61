// AI tab: uploads an AI provider key and an exchange key pair to the server's
// patrol agent, and loads and saves the agent's patrol schedule. Credentials
// are sent once and then forgotten by the client.
import { errorReason } from '../core/api.js';
import { translate } from '../core/i18n.js';
import { nonZeroText } from '../core/text.js';
import { escapeHtml, fillTexts, fromHtml } from './dom.js';
import { icons } from './icons.js';
import { showToast } from './toast.js';

/** AI providers in list order; the hint is the start of the vendor's key form. */
export const aiProviders = Object.freeze([
  Object.freeze({ id: 'deepseek', label: 'DeepSeek', keyHint: 'sk-…' }),
  Object.freeze({ id: 'openai', label: 'OpenAI', keyHint: 'sk-…' }),
  Object.freeze({ id: 'anthropic', label: 'Anthropic', keyHint: 'sk-ant-…' }),
  Object.freeze({ id: 'moonshot', label: 'Moonshot', keyHint: 'sk-…' }),
]);

/** Exchanges in list order; only some issue a passphrase with their keys. */
export const exchanges = Object.freeze([
  Object.freeze({ id: 'okx', label: 'OKX', usesPassphrase: true }),
  Object.freeze({ id: 'binance', label: 'Binance', usesPassphrase: false }),
  Object.freeze({ id: 'bybit', label: 'Bybit', usesPassphrase: false }),
]);

const DEFAULT_PERIOD_MIN = 15;
const NOT_DEPLOYED_MS = 3000;
const UPLOADED_MS = 2800;

const CONDITIONS_PLACEHOLDER =
  'position drawdown > 5%\n' + 'spread widens > 2x of 1h average\n' + 'funding rate flips sign';
const TASK_PLACEHOLDER =
  'Look at the current positions and the recent price action. '
  + 'If anything looks dangerous, say BLOCK and one line why. Otherwise say OK.';

function options(entries) {
  return entries.map(({ id, label }) => `<option value="${escapeHtml(id)}">${escapeHtml(label)}</option>`).join('');
}

const markup = `
<div class="view view-enter">
  <div class="banner banner-warn">${icons.warn}<span><strong data-i="ai.todo"></strong> · <span data-i="ai.todoBody"></span></span></div>
  <div class="card">
    <h2 data-i="ai.title"></h2>
    <div class="sub" data-i="ai.sub"></div>
    <div class="field">
      <label for="ai-provider" data-i="ai.provider"></label>
      <select class="select" id="ai-provider">${options(aiProviders)}</select>
    </div>
    <div class="field">
      <label for="ai-model" data-i="ai.model"></label>
      <input class="input" id="ai-model" placeholder="deepseek-chat">
    </div>
    <div class="field">
      <label for="ai-key" data-i="ai.apiKey"></label>
      <input class="input" id="ai-key" type="password">
      <div class="hint" id="ai-key-status"></div>
    </div>
    <button class="btn btn-grad block" id="ai-save" data-i="ai.upload"></button>
  </div>
  <div class="card">
    <h2 data-i="ai.exch"></h2>
    <div class="banner banner-warn" style="margin:0 0 13px 0">${icons.warn}<span data-i="ai.exch.note"></span></div>
    <div class="field">
      <label for="ex-id" data-i="ai.exch"></label>
      <select class="select" id="ex-id">${options(exchanges)}</select>
    </div>
    <div class="field">
      <label for="ex-key" data-i="ai.exch.key"></label>
      <input class="input" id="ex-key" type="password">
    </div>
    <div class="field">
      <label for="ex-secret" data-i="ai.exch.secret"></label>
      <input class="input" id="ex-secret" type="password">
    </div>
    <div class="field" id="ex-pp-row">
      <label for="ex-pp" data-i="ai.exch.passphrase"></label>
      <input class="input" id="ex-pp" type="password">
    </div>
    <button class="btn btn-grad block" id="ex-save" data-i="ai.upload"></button>
  </div>
  <div class="card">
    <h2 data-i="patrol.title"></h2>
    <div class="sub" data-i="patrol.sub"></div>
    <div class="row between" style="margin-bottom:13px">
      <label id="p-enabled-label" data-i="patrol.enabled"></label>
      <div class="switch" id="p-enabled" role="switch" tabindex="0" aria-checked="false" aria-labelledby="p-enabled-label"></div>
    </div>
    <div class="field">
      <label for="p-period" data-i="patrol.period"></label>
      <input class="input" id="p-period" type="number" min="1" max="1440" value="15">
    </div>
    <div class="field">
      <label for="p-cond" data-i="patrol.cond"></label>
      <textarea class="textarea" id="p-cond" rows="4" placeholder="${escapeHtml(CONDITIONS_PLACEHOLDER)}"></textarea>
      <div class="hint" data-i="patrol.cond.hint"></div>
    </div>
    <div class="field">
      <label for="p-task" data-i="patrol.task"></label>
      <textarea class="textarea" id="p-task" rows="3" placeholder="${escapeHtml(TASK_PLACEHOLDER)}"></textarea>
      <div class="hint" data-i="patrol.task.hint"></div>
    </div>
    <button class="btn btn-grad block" id="p-save" data-i="patrol.save"></button>
  </div>
</div>`;

function field(view, id) {
  return view.querySelector(`#${id}`);
}

/** Switch state lives in the class `on`; aria-checked mirrors it for assistive tools. */
function setSwitch(element, on) {
  element.classList.toggle('on', on);
  element.setAttribute('aria-checked', on ? 'true' : 'false');
}

function wireSwitch(element) {
  element.addEventListener('click', () => setSwitch(element, !element.classList.contains('on')));
  element.addEventListener('keydown', (event) => {
    if (event.key !== ' ' && event.key !== 'Enter') return;
    // Space would scroll the content area; act as a click instead.
    event.preventDefault();
    element.click();
  });
}

function spinner() {
  const element = document.createElement('span');
  element.className = 'spinner';
  return element;
}

/** Puts a button into its busy look (a spinner, then any text) and returns how to restore it. */
function markBusy(button, text = '') {
  const label = button.textContent;
  button.disabled = true;
  if (text) button.replaceChildren(spinner(), ` ${text}`);
  else button.replaceChildren(spinner());
  return () => {
    button.disabled = false;
    button.textContent = label;
  };
}

/** A 404 means the agent endpoints are not on this server yet. */
function showAgentFailure(error) {
  if (error?.status === 404) showToast(translate('ai.todo'), 'err', NOT_DEPLOYED_MS);
  else showToast(errorReason(error), 'err');
}

/**
 * Keys go to an https server, or to plain http on this machine only; anywhere else they stay in
 * their fields, unsent. Other schemes are refused too: the HTTP service answers a data: address
 * itself, so an upload there would report keys taken that went nowhere. Judged on the address
 * the request goes to, not the endpoint alone: "http:" is no URL, but with the path after it
 * names the host "api". An address that is no URL even then is refused too, rather than left to
 * the host's own parser to turn down.
 */
function refusedInClear({ endpoint }) {
  const url = URL.parse(endpoint + '/api/') ?? {};
  const refused =
    url.protocol !== 'https:'
    && !(url.protocol === 'http:' && ['localhost', '127.0.0.1', '[::1]'].includes(url.hostname));
  if (refused) showToast(translate('ai.cleartext'), 'err');
  return refused;
}

/** Sends one credential record; resolves to whether the server took it. */
async function uploadCredentials(api, button, credentialId, body) {
  const restore = markBusy(button, translate('ai.uploading'));
  try {
    await api.agentCredsSave(credentialId, body);
    showToast(translate('ai.uploaded'), 'ok', UPLOADED_MS);
    return true;
  } catch (error) {
    showAgentFailure(error);
    return false;
  } finally {
    restore();
  }
}

async function saveAiKey(view, api, button) {
  const provider = field(view, 'ai-provider').value;
  const keyInput = field(view, 'ai-key');
  const apiKey = keyInput.value.trim();
  const model = field(view, 'ai-model').value.trim();
  if (apiKey === '') {
    showToast(translate('g.required'), 'err');
    return;
  }
  if (refusedInClear(api)) return;
  const accepted = await uploadCredentials(api, button, `ai/${provider}`, { provider, model, api_key: apiKey });
  keyInput.value = '';
  if (accepted) field(view, 'ai-key-status').textContent = translate('ai.apiKey.set');
}

function usesPassphrase(exchangeId) {
  return exchanges.find(({ id }) => id === exchangeId)?.usesPassphrase === true;
}

async function saveExchangeKey(view, api, button) {
  const exchange = field(view, 'ex-id').value;
  const inputs = ['ex-key', 'ex-secret', 'ex-pp'].map((id) => field(view, id));
  const [apiKey, apiSecret, passphrase] = inputs.map((input) => input.value.trim());
  if (apiKey === '' || apiSecret === '') {
    showToast(translate('g.required'), 'err');
    return;
  }
  if (refusedInClear(api)) return;
  // A passphrase typed for one exchange stays in its hidden row after a switch; it belongs to
  // that exchange's account and must not travel with another exchange's keys.
  const body = { exchange, api_key: apiKey, api_secret: apiSecret };
  if (passphrase !== '' && usesPassphrase(exchange)) body.passphrase = passphrase;
  await uploadCredentials(api, button, `exch/${exchange}`, body);
  for (const input of inputs) input.value = '';
}

function readSchedule(view) {
  const period = parseInt(field(view, 'p-period').value, 10);
  return {
    enabled: field(view, 'p-enabled').classList.contains('on'),
    period_min: Number.isNaN(period) || period === 0 ? DEFAULT_PERIOD_MIN : period,
    conditions: field(view, 'p-cond').value,
    task: field(view, 'p-task').value,
  };
}

async function saveSchedule(view, api, button) {
  const schedule = readSchedule(view);
  const restore = markBusy(button);
  try {
    await api.agentConfigSave(schedule);
    showToast(translate('g.saved'), 'ok');
  } catch (error) {
    showAgentFailure(error);
  } finally {
    restore();
  }
}

/** Fills the schedule from the server; any failure leaves the form as built. */
async function loadPatrolConfig(view, api) {
  let config;
  try {
    config = await api.agentConfig();
  } catch {
    return;
  }
  if (!config || typeof config !== 'object') return;
  if (config.enabled === true) setSwitch(field(view, 'p-enabled'), true);
  // Only a member given as text or a number replaces the form's value; false, 0 and "" do not.
  for (const [id, name] of [
    ['p-period', 'period_min'],
    ['p-cond', 'conditions'],
    ['p-task', 'task'],
  ]) {
    const text = nonZeroText(config[name]);
    if (text) field(view, id).value = text;
  }
}

/**
 * @param {{api: import('../core/api.js').ApiClient}} context
 * @returns {HTMLElement}
 */
export function buildAgentView({ api }) {
  const view = fromHtml(markup);
  fillTexts(view);

  const provider = field(view, 'ai-provider');
  const keyInput = field(view, 'ai-key');
  const showKeyHint = () => {
    const entry = aiProviders.find(({ id }) => id === provider.value) ?? aiProviders[0];
    keyInput.placeholder = entry.keyHint;
  };
  showKeyHint();
  provider.addEventListener('change', showKeyHint);

  const exchange = field(view, 'ex-id');
  const passphraseRow = field(view, 'ex-pp-row');
  const showPassphraseRow = () => {
    passphraseRow.style.display = usesPassphrase(exchange.value) ? '' : 'none';
  };
  showPassphraseRow();
  exchange.addEventListener('change', showPassphraseRow);

  wireSwitch(field(view, 'p-enabled'));
  loadPatrolConfig(view, api);

  for (const [id, save] of [
    ['ai-save', saveAiKey],
    ['ex-save', saveExchangeKey],
    ['p-save', saveSchedule],
  ]) {
    const button = field(view, id);
    button.addEventListener('click', () => {
      save(view, api, button);
    });
  }
  return view;
}
