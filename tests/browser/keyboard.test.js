// The built document driven from the keyboard alone: key presses in, focus and selection out.
// Each walk is a table of [key, what should hold afterwards].
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { stringTables } from '../../web/core/strings.js';
import { KEY_ID, SECRET_HEX, skipReason, useWorld } from './app-support.js';

const en = stringTables.en;

/** Where focus is, as a short name: an id, a tab, a menu row, or "body". */
function focusName() {
  const element = document.activeElement;
  if (!element || element === document.body) return 'body';
  if (element.getAttribute('role') === 'menuitemradio') return `row:${element.dataset.lang}`;
  if (element.classList.contains('list-row')) return `strategy:${element.querySelector('.lr-title').textContent}`;
  return element.id || element.tagName.toLowerCase();
}

/** Why the focused element does not show where focus is, or null when it does. */
async function focusProblem() {
  // Let the focus transitions (the fields' border colour) arrive at their end state.
  await Promise.all(
    document
      .getAnimations()
      .filter((animation) => animation.effect?.getTiming().iterations !== Infinity)
      .map((animation) => animation.finished.catch(() => {})),
  );
  const element = document.activeElement;
  if (!element || element === document.body) return 'focus on the body';
  const box = element.getBoundingClientRect();
  if (
    box.width === 0
    || box.height === 0
    || !element.checkVisibility({ opacityProperty: true, visibilityProperty: true })
  ) {
    return `${element.id || element.outerHTML.slice(0, 60)} is not visible`;
  }
  if (element.closest('[hidden], [aria-hidden="true"]')) return `${element.id} is inside a hidden part`;
  const style = getComputedStyle(element);
  if (style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2) return null;
  // Text fields mark focus with the accent border instead of a ring.
  const accent = getComputedStyle(document.documentElement).getPropertyValue('--accent').trim();
  const probe = document.createElement('div');
  probe.style.color = accent;
  document.body.append(probe);
  const accentRgb = getComputedStyle(probe).color;
  probe.remove();
  if (element.matches('.input, .select, .textarea') && style.borderTopColor === accentRgb) return null;
  return `${element.id || element.outerHTML.slice(0, 60)} shows no focus`;
}

describe('keyboard', { skip: skipReason }, () => {
  const world = useWorld();
  let page;

  const focused = () => page.evaluate(focusName);
  const fillKey = async ({ endpoint = world.operator.url, keyId = KEY_ID, secret = SECRET_HEX } = {}) => {
    await page.fill('#f-endpoint', endpoint);
    await page.fill('#f-key', keyId);
    await page.fill('#f-sec', secret);
  };
  const signedIn = async () => {
    page = await world.openApp();
    await page.locator('#signin').waitFor();
    await fillKey();
    await page.click('#signin');
    await page.locator('.shell').waitFor();
  };
  const toasts = () => page.evaluate(() => window.__log.toastsAdded);

  test('Enter in a field does nothing; the button, reached with Tab, signs in', async () => {
    page = await world.openApp();
    await page.locator('#signin').waitFor();
    await fillKey();
    for (const field of ['#f-endpoint', '#f-key', '#f-sec']) {
      await page.focus(field);
      await page.keyboard.press('Enter');
    }
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 300)));
    assert.deepEqual(await toasts(), []);
    assert.deepEqual(await world.operator.requests('/api/me'), []);
    assert.equal(await page.locator('.shell').count(), 0);

    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'signin');
    await page.keyboard.press('Enter');
    await page.locator('.shell').waitFor();
    assert.equal(await focused(), 'content', 'focus moves to the tab panel, not the body');
    assert.equal((await world.operator.requests('/api/me')).length, 1);
  });

  describe('the sign-in button from the keyboard keeps its checks', () => {
    const rows = [
      // [typed values, key pressed on the button, toast]
      [{ keyId: '  ' }, 'Enter', { text: en['g.required'], kind: 'err' }],
      [{ secret: 'abc' }, ' ', { text: en['auth.invalid'].replace('{reason}', 'secret format'), kind: 'err' }],
    ];
    for (const [values, key, outcome] of rows) {
      test(`${JSON.stringify(values)}, ${JSON.stringify(key)} → ${outcome.text}`, async () => {
        page = await world.openApp();
        await page.locator('#signin').waitFor();
        await fillKey(values);
        await page.focus('#signin');
        await page.keyboard.press(key === ' ' ? 'Space' : key);
        await page.waitForFunction(() => window.__log.toastsAdded.length > 0);
        assert.deepEqual(await toasts(), [outcome]);
        assert.equal(await page.locator('.shell').count(), 0);
        assert.deepEqual(await world.operator.requests('/api/me'), []);
      });
    }
  });

  test('the tab bar follows the tabs pattern: arrows, Home and End move and select', async () => {
    await signedIn();
    const roles = await page.evaluate(() => ({
      bar: document.getElementById('tabbar').getAttribute('role'),
      tabs: [...document.querySelectorAll('#tabbar button')].map((b) => b.getAttribute('role')),
      panel: document.getElementById('content').getAttribute('role'),
      label: document.getElementById('tabbar').getAttribute('aria-label'),
    }));
    assert.deepEqual(roles, { bar: 'tablist', tabs: Array(5).fill('tab'), panel: 'tabpanel', label: en['aria.tabs'] });

    await page.focus('#tab-home');
    const walk = [
      // [key, tab focused and selected]
      ['ArrowRight', 'strategy'],
      ['ArrowRight', 'risk'],
      ['End', 'me'],
      ['ArrowRight', 'home'],
      ['ArrowLeft', 'me'],
      ['ArrowLeft', 'ai'],
      ['Home', 'home'],
    ];
    for (const [key, tab] of walk) {
      await page.keyboard.press(key);
      const state = await page.evaluate(() => ({
        focus: document.activeElement.id,
        selected: [...document.querySelectorAll('#tabbar [aria-selected="true"]')].map((b) => b.dataset.tab),
        inTabOrder: [...document.querySelectorAll('#tabbar button')]
          .filter((b) => b.tabIndex === 0)
          .map((b) => b.dataset.tab),
        panelLabel: document.getElementById('content').getAttribute('aria-labelledby'),
        section: document.getElementById('nav-section').textContent,
      }));
      assert.deepEqual(
        state,
        {
          focus: `tab-${tab}`,
          selected: [tab],
          inTabOrder: [tab],
          panelLabel: `tab-${tab}`,
          section: `·  ${en[`tab.${tab}`]}`,
        },
        `after ${key}`,
      );
    }
  });

  test('the language menu opens, moves, chooses and closes from the keyboard', async () => {
    page = await world.openApp();
    await page.locator('#signin').waitFor();
    await page.focus('#lang-btn');
    const walk = [
      // [key, focus afterwards, menu open, language]
      ['Enter', 'row:en', true, 'en'],
      ['ArrowDown', 'row:zh', true, 'en'],
      ['ArrowDown', 'row:es', true, 'en'],
      ['ArrowUp', 'row:zh', true, 'en'],
      ['End', 'row:de', true, 'en'],
      ['ArrowDown', 'row:en', true, 'en'],
      ['Escape', 'lang-btn', false, 'en'],
      ['ArrowUp', 'row:de', true, 'en'],
      ['Home', 'row:en', true, 'en'],
      ['Tab', 'lang-btn', false, 'en'],
      ['ArrowDown', 'row:en', true, 'en'],
      ['Escape', 'lang-btn', false, 'en'],
      ['Space', 'row:en', true, 'en'],
      ['ArrowDown', 'row:zh', true, 'en'],
      ['Enter', 'lang-btn', false, 'zh'],
      ['Space', 'row:zh', true, 'zh'],
      ['Escape', 'lang-btn', false, 'zh'],
    ];
    for (const [key, focus, open, language] of walk) {
      await page.keyboard.press(key);
      const state = await page.evaluate(() => ({
        open: document.querySelector('.lang-menu') !== null,
        expanded: document.getElementById('lang-btn').getAttribute('aria-expanded'),
        language: document.documentElement.lang,
        checked: [...document.querySelectorAll('.lang-menu [aria-checked="true"]')].map((row) => row.dataset.lang),
      }));
      assert.deepEqual(
        { focus: await focused(), ...state },
        {
          focus,
          open,
          expanded: String(open),
          language,
          checked: open ? [language] : [],
        },
        `after ${key}`,
      );
    }
    assert.equal(
      await page.getAttribute('#lang-btn', 'aria-label'),
      stringTables.zh['aria.language'].replace('{name}', '中文'),
    );
  });

  test('Tab reaches every control of every screen in order, visibly, and never a hidden one', async () => {
    page = await world.openApp();
    await page.locator('#signin').waitFor();
    /** Presses Tab until focus comes round again; the names of the stops in order. */
    const tabRound = async () => {
      const stops = [];
      for (let presses = 0; presses < 80; presses += 1) {
        await page.keyboard.press('Tab');
        const name = await focused();
        if (name === 'body') continue; // the window's own stop between rounds
        if (stops.includes(name)) return stops;
        assert.equal(await page.evaluate(focusProblem), null, `at ${name}`);
        stops.push(name);
      }
      throw new Error(`focus never came round: ${stops.join(' ')}`);
    };

    assert.deepEqual(await tabRound(), ['lang-btn', 'f-endpoint', 'f-key', 'f-sec', 'signin', 'register']);

    await fillKey();
    await page.focus('#signin');
    await page.keyboard.press('Enter');
    await page.locator('.shell').waitFor();
    const expected = {
      home: ['lang-btn', 'h-recheck', 'tab-home'],
      strategy: null, // rows depend on the tier; checked below to hold the permitted ones
      risk: ['lang-btn', 'ev-bid', 'ev-ask', 'ev-last', 'ev-vol', 'ev-run', 'tab-risk'],
      ai: [
        'lang-btn',
        'ai-provider',
        'ai-model',
        'ai-key',
        'ai-save',
        'ex-id',
        'ex-key',
        'ex-secret',
        'ex-pp',
        'ex-save',
        'p-enabled',
        'p-period',
        'p-cond',
        'p-task',
        'p-save',
        'tab-ai',
      ],
      me: ['lang-btn', 'm-copy', 'm-signout', 'tab-me'],
    };
    for (const [tab, stops] of Object.entries(expected)) {
      await page.click(`#tab-${tab}`);
      await page.waitForLoadState('networkidle');
      const round = await tabRound();
      if (stops) {
        assert.deepEqual(round, stops, tab);
      } else {
        const rows = await page.$$eval('#s-list .list-row.tap .lr-title', (found) =>
          found.map((t) => `strategy:${t.textContent}`),
        );
        assert.ok(rows.length > 0);
        assert.deepEqual(round, ['lang-btn', ...rows, 'tab-strategy'], tab);
      }
    }
  });

  test('a permitted strategy row checks its entitlement on Enter and Space', async () => {
    await signedIn();
    await page.click('#tab-strategy');
    await page.locator('#s-list .list-row.tap').first().waitFor();
    await page.focus('#s-list .list-row.tap');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Space');
    await page.waitForFunction(() => window.__log.toastsAdded.length === 2);
    assert.equal((await world.operator.requests('/api/entitlement*')).length, 2);
  });

  test('after sign-out focus waits in the first empty sign-in field', async () => {
    await signedIn();
    page.on('dialog', (dialog) => dialog.accept());
    await page.click('#tab-me');
    await page.focus('#m-signout');
    await page.keyboard.press('Enter');
    await page.locator('#signin').waitFor();
    assert.equal(await focused(), 'f-key', 'the endpoint is remembered, the key is not');
  });
});
