// Start of the application script: boot, the two screens (sign-in and the tabbed shell), the
// language button and menu, and the opening of external links.
import { insideHost } from '../bindings/core.js';
import { ApiClient, errorReason } from '../core/api.js';
import { currentLanguage, languageList, onLanguageChange, setLanguage, translate } from '../core/i18n.js';
import { clearSession, loadSession } from '../core/session.js';
import { escapeHtml, fromHtml, query } from './dom.js';
import { gradientDefs, icons } from './icons.js';
import { showToast } from './toast.js';
import { buildSignInView, refreshSignInView } from './signin.js';
import { buildHomeView } from './home.js';
import { buildStrategiesView } from './strategies.js';
import { buildRiskView } from './risk.js';
import { buildAgentView } from './agent.js';
import { buildProfileView } from './profile.js';

const FAILURE_TOAST_MS = 3200;
/** The first screen keeps its resting look: no field is focused before the user acts. */
const AT_START = Object.freeze({ moveFocus: false });

// What the page holds for its lifetime.
let currentSession = null; // {endpoint, keyId, secretHex, me} once verified
let currentApi = null;
let currentTab = 'home';
let openMenu = null;
let menuButton = null; // the language button that opened the menu, for focus to return to
let menuDismiss = null; // the document click listener while the menu is open
let detachCurrentScreen = null; // removes the visible screen's language listener

/** A tab of the bar: its icon and its label's message key are named after it. */
function makeTab(id, build) {
  return Object.freeze({ id, icon: id, label: `tab.${id}`, build });
}

/** The tabs in tab-bar order, each with the context its view takes. */
export const tabList = Object.freeze([
  makeTab('home', () => buildHomeView({ api: currentApi, session: currentSession })),
  makeTab('strategy', () => buildStrategiesView({ api: currentApi, session: currentSession })),
  makeTab('risk', () => buildRiskView({ api: currentApi })),
  makeTab('ai', () => buildAgentView({ api: currentApi })),
  makeTab('me', () => buildProfileView({ session: currentSession, onSignout: signOut })),
]);

const BRAND_MARK =
  '<svg viewBox="0 0 20 20" fill="none" stroke="#fff" stroke-width="2" stroke-linecap="round" '
  + 'stroke-linejoin="round" aria-hidden="true"><path d="M4 11l3 3 4-6 3 3 3-5"/></svg>';
const TICK =
  '<svg class="tick" viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="2" '
  + 'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M3 8l3 3 7-7"/></svg>';
const LANG_BUTTON =
  `<button class="lang-btn" id="lang-btn" aria-haspopup="menu" aria-expanded="false">`
  + `${icons.globe}<span class="lang-label"></span></button>`;

function appRoot() {
  return document.getElementById('app');
}

/** Runs once when the script has loaded. */
export function startApp() {
  document.documentElement.setAttribute('lang', currentLanguage());
  document.body.prepend(fromHtml(gradientDefs));
  currentSession = null;
  currentApi = null;
  currentTab = 'home';
  openMenu = null;
  return boot();
}

// ---------------------------------------------------------------------------
// Boot

function isComplete(session) {
  return Boolean(session && session.endpoint && session.keyId && session.secretHex);
}

function signInFailureToast(err) {
  showToast(translate('auth.invalid', { reason: errorReason(err) }), 'err', FAILURE_TOAST_MS);
}

/**
 * Restores the saved session and checks it with the server. A failed check clears nothing: the
 * saved values wait in the sign-in fields, with the reason, for one click to retry.
 */
export async function boot() {
  const root = appRoot();
  let saved;
  try {
    saved = await loadSession();
  } catch (err) {
    // The store itself failed: still offer the sign-in screen, and say why.
    showSignIn(root, null, AT_START);
    signInFailureToast(err);
    return;
  }
  if (!isComplete(saved)) {
    // A keyring that would not be read keeps the secret all the same: the record fills in the
    // server and key id, and the keyring's reason is shown.
    showSignIn(root, saved, AT_START);
    if (saved?.keyringFailure !== undefined) signInFailureToast(saved.keyringFailure);
    return;
  }

  const { endpoint, keyId, secretHex } = saved;
  const api = new ApiClient({ endpoint, keyId, secretHex });
  let me;
  try {
    me = await api.me();
  } catch (err) {
    // A refused key too: a client clock that is off (every signature carries the time) or a gate
    // in front of the server refuses a good key just as a revoked key is refused, and the secret
    // may exist nowhere else. A new sign-in replaces the session, a sign-out removes it.
    showSignIn(root, { endpoint, keyId, secretHex }, AT_START);
    signInFailureToast(err);
    return;
  }
  currentSession = { endpoint, keyId, secretHex, me };
  currentApi = api;
  showShell(root);
}

// ---------------------------------------------------------------------------
// Screens

/** Makes `listener` the one screen listener, dropping the previous screen's. */
function attachScreen(listener) {
  detachScreen();
  detachCurrentScreen = onLanguageChange(listener);
}

function detachScreen() {
  if (detachCurrentScreen) detachCurrentScreen();
  detachCurrentScreen = null;
}

/**
 * Replaces the root's content with the sign-in screen.
 * @param {HTMLElement} root
 * @param {{endpoint?: string, keyId?: string, secretHex?: string} | null} [prefill]
 */
export function showSignIn(root, prefill = null, { moveFocus = true } = {}) {
  detachScreen();
  closeLanguageMenu();
  currentApi?.retire();
  currentApi = null;
  currentSession = null;
  root.replaceChildren();

  const screen = fromHtml(`
    <div style="display:flex;flex-direction:column;height:100%">
      <div class="nav" style="border-bottom:none;background:transparent"><div class="spacer"></div>${LANG_BUTTON}</div>
    </div>`);
  const view = buildSignInView({
    prefill,
    openExternal,
    onSuccess: (session) => {
      currentSession = session;
      currentApi = new ApiClient(session);
      showShell(root);
    },
  });
  screen.append(view);
  root.append(screen);
  wireLanguageButton(screen);
  updateLanguageLabel(screen);
  attachScreen(() => {
    refreshSignInView(view);
    updateLanguageLabel(screen);
  });
  // After sign-out the focused button is gone: put the keyboard where typing starts.
  if (moveFocus) firstEmptyField(view).focus();
}

/** The first sign-in field still empty, else the sign-in button. */
function firstEmptyField(view) {
  return [...view.querySelectorAll('.input')].find((input) => input.value.trim() === '') ?? query('#signin', view);
}

/** Replaces the root's content with the shell and shows the current tab. */
export function showShell(root) {
  detachScreen();
  closeLanguageMenu();
  root.replaceChildren();

  const shell = fromHtml(`
    <div class="shell">
      <div class="nav">
        <div class="brand">
          <div class="mark">${BRAND_MARK}</div>
          <div class="word">${escapeHtml(translate('app.name'))}</div>
          <div class="section" id="nav-section"></div>
        </div>
        <div class="spacer"></div>
        ${LANG_BUTTON}
      </div>
      <div class="content" id="content" role="tabpanel" tabindex="-1"></div>
      <div class="tabbar" id="tabbar" role="tablist"></div>
    </div>`);
  const tabbar = query('#tabbar', shell);
  for (const tab of tabList) {
    const button = fromHtml(
      `<button data-tab="${tab.id}" id="tab-${tab.id}" role="tab" aria-controls="content">`
        + `${icons[tab.icon]}<span class="lbl"></span></button>`,
    );
    query('.lbl', button).textContent = translate(tab.label);
    button.addEventListener('click', () => showTab(tab.id));
    tabbar.append(button);
  }
  tabbar.setAttribute('aria-label', translate('aria.tabs'));
  tabbar.addEventListener('keydown', onTabbarKey);
  root.append(shell);
  wireLanguageButton(shell);
  updateLanguageLabel(shell);
  showTab(currentTab);
  // The previous screen and its focused control are gone; the panel is where reading starts.
  query('#content', shell).focus({ preventScroll: true });

  attachScreen(() => {
    updateLanguageLabel(shell);
    tabbar.setAttribute('aria-label', translate('aria.tabs'));
    for (const tab of tabList) {
      const label = query(`[data-tab="${tab.id}"] .lbl`, tabbar);
      if (label) label.textContent = translate(tab.label);
    }
    showTab(currentTab);
  });
}

/** Shows one tab in the shell, building its view afresh. */
export function showTab(id) {
  const tab = tabList.find((entry) => entry.id === id) || tabList[0];
  currentTab = tab.id;
  for (const button of document.querySelectorAll('#tabbar [data-tab]')) {
    const selected = button.getAttribute('data-tab') === tab.id;
    button.classList.toggle('on', selected);
    // One tab in the page's tab order; the arrow keys reach the others.
    button.setAttribute('aria-selected', String(selected));
    button.tabIndex = selected ? 0 : -1;
  }
  const content = document.getElementById('content');
  if (!content) return;
  content.setAttribute('aria-labelledby', `tab-${tab.id}`);
  content.replaceChildren();
  const section = document.getElementById('nav-section');
  if (section) section.textContent = `·  ${translate(tab.label)}`;
  try {
    content.append(tab.build());
  } catch {
    // A view that cannot be drawn leaves its panel empty; the tab bar and the other tabs still work.
  }
  content.scrollTop = 0;
}

/** The sign-out under way, if any. */
let signingOut = null;

/**
 * The Profile view's sign-out, after its confirmation. A second request while one runs joins it:
 * repeated, it could land after the next sign-in and delete that new session's keyring item and
 * record. Never rejects.
 */
export function signOut() {
  signingOut ??= endSession().finally(() => {
    signingOut = null;
  });
  return signingOut;
}

/**
 * Clears the session and shows the sign-in screen. By the time the store write can fail, the
 * secret is already gone from memory and keyring, so the sign-in screen follows either way and
 * a failure is shown rather than left to the console.
 */
async function endSession() {
  let failure = null;
  try {
    await clearSession();
  } catch (err) {
    failure = { reason: errorReason(err) };
  }
  currentTab = 'home';
  showSignIn(appRoot());
  if (failure) showToast(failure.reason, 'err');
}

/** Arrow keys, Home and End move between tabs; the tab reached is shown and focused. */
const TAB_KEYS = Object.freeze({
  ArrowLeft: (index, count) => (index - 1 + count) % count,
  ArrowRight: (index, count) => (index + 1) % count,
  Home: () => 0,
  End: (index, count) => count - 1,
});

function onTabbarKey(event) {
  const move = TAB_KEYS[event.key];
  if (!move || event.altKey || event.ctrlKey || event.metaKey) return;
  const index = tabList.findIndex((tab) => tab.id === currentTab);
  const next = tabList[move(Math.max(index, 0), tabList.length)];
  event.preventDefault();
  showTab(next.id);
  document.getElementById(`tab-${next.id}`)?.focus();
}

// ---------------------------------------------------------------------------
// Language button and menu

export function wireLanguageButton(screen) {
  const button = query('#lang-btn', screen);
  if (!button) return;
  button.addEventListener('click', (event) => {
    event.stopPropagation();
    if (openMenu) closeLanguageMenu();
    else openLanguageMenu(button);
  });
  // Enter and Space arrive as clicks; the arrows open the menu too, at its first or last row.
  button.addEventListener('keydown', (event) => {
    if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
    event.preventDefault();
    if (!openMenu) openLanguageMenu(button);
    const rows = menuRows();
    rows[event.key === 'ArrowDown' ? 0 : rows.length - 1]?.focus();
  });
}

export function updateLanguageLabel(screen) {
  const label = query('.lang-label', screen);
  if (!label) return;
  const entry = languageList.find((language) => language.code === currentLanguage());
  label.textContent = entry ? entry.native : currentLanguage();
  query('#lang-btn', screen)?.setAttribute('aria-label', translate('aria.language', { name: label.textContent }));
}

function menuRows() {
  return openMenu ? [...openMenu.querySelectorAll('[role="menuitemradio"]')] : [];
}

const MENU_KEYS = Object.freeze({
  ArrowDown: (index, count) => (index + 1) % count,
  ArrowUp: (index, count) => (index - 1 + count) % count,
  Home: () => 0,
  End: (index, count) => count - 1,
});

function onMenuKey(event) {
  if (event.key === 'Escape' || event.key === 'Tab') {
    event.preventDefault();
    closeLanguageMenu();
    return;
  }
  const move = MENU_KEYS[event.key];
  if (!move) return;
  event.preventDefault();
  const rows = menuRows();
  rows[move(rows.indexOf(document.activeElement), rows.length)]?.focus();
}

export function openLanguageMenu(button) {
  closeLanguageMenu();
  const menu = fromHtml('<div class="lang-menu" role="menu"></div>');
  menu.setAttribute('aria-label', translate('lang.menu'));
  const current = currentLanguage();
  for (const language of languageList) {
    const stub = language.status === 'stub' ? `<span class="stub">${escapeHtml(translate('lang.partial'))}</span>` : '';
    const row = fromHtml(
      `<button role="menuitemradio" tabindex="-1" data-lang="${escapeHtml(language.code)}">`
        + `<span>${escapeHtml(language.native)}</span><span>${stub}${TICK}</span></button>`,
    );
    if (language.code === current) row.classList.add('on');
    row.setAttribute('aria-checked', String(language.code === current));
    row.addEventListener('click', () => {
      setLanguage(language.code);
      closeLanguageMenu();
    });
    menu.append(row);
  }

  const box = button.getBoundingClientRect();
  menu.style.top = `${box.bottom + 6}px`;
  menu.style.right = `${window.innerWidth - box.right}px`;
  document.body.append(menu);
  openMenu = menu;
  menuButton = button;
  button.setAttribute('aria-expanded', 'true');
  menu.addEventListener('keydown', onMenuKey);
  // Keyboard and pointer alike land on the current language's row.
  (menu.querySelector('.on') ?? menu.firstElementChild)?.focus();

  const dismiss = (event) => {
    if (!menu.contains(event.target)) closeLanguageMenu();
  };
  // Listen from the next turn on, so the click that opened the menu does not close it.
  setTimeout(() => {
    if (openMenu !== menu) return;
    menuDismiss = dismiss;
    document.addEventListener('click', dismiss);
  }, 0);
}

export function closeLanguageMenu() {
  if (!openMenu) return;
  const hadFocus = openMenu.contains(document.activeElement);
  openMenu.remove();
  openMenu = null;
  if (menuDismiss) document.removeEventListener('click', menuDismiss);
  menuDismiss = null;
  const button = menuButton;
  menuButton = null;
  button?.setAttribute('aria-expanded', 'false');
  // Focus goes back to the button that opened the menu, while that button is still shown.
  if (hadFocus && button?.isConnected) button.focus();
}

// ---------------------------------------------------------------------------
// External links

/** Opens `url` in the desktop browser; a page-level window when the host cannot. Never rejects. */
export async function openExternal(url) {
  if (insideHost()) {
    try {
      const { openUrl } = await import('../bindings/opener.js');
      await openUrl(url);
      return;
    } catch {
      // Fall back to the page's own window below.
    }
  }
  try {
    window.open(url, '_blank', 'noopener');
  } catch {
    // Nothing else to try; links are a convenience.
  }
}
