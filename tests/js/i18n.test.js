import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';

import { stringTables } from '../../web/core/strings.js';
import { FakeStorage, freshI18n } from './support/browser-globals.js';
import { coreModuleUrl } from './support/paths.js';

describe('language at load', () => {
  const rows = [
    // [name, saved, browser tag, expected]
    ['zh-TW gives Chinese', undefined, 'zh-TW', 'zh'],
    ['de-AT gives German', undefined, 'de-AT', 'de'],
    ['pt-BR gives English', undefined, 'pt-BR', 'en'],
    ['tag case does not matter', undefined, 'JA-jp', 'ja'],
    ['only the beginning of the tag counts', undefined, 'gsw-de', 'en'],
    ['no browser language gives English', undefined, undefined, 'en'],
    ['a saved choice wins', 'es', 'zh-TW', 'es'],
    ['an empty saved value is ignored', '', 'fr-CA', 'fr'],
    ['a saved value without a table is ignored', 'xx', 'zh-TW', 'zh'],
    ['inherited names are not tables', 'constructor', 'de', 'de'],
  ];
  for (const [name, saved, tag, expected] of rows) {
    test(name, async () => {
      const storage = new FakeStorage(saved === undefined ? {} : { 'zarn.lang': saved });
      const { i18n, document } = await freshI18n({ storage, language: tag });
      assert.equal(i18n.detectLanguage(), expected);
      assert.equal(i18n.currentLanguage(), expected);
      assert.equal(document.documentElement.lang, expected);
      // Detection never writes: the saved value, valid or not, stays as it was.
      assert.equal(storage.getItem('zarn.lang'), saved ?? null);
    });
  }

  test('refusing storage and no document still load', async () => {
    const { i18n } = await freshI18n({
      storage: new FakeStorage({}, { broken: true }),
      language: 'zh-CN',
      withDocument: false,
    });
    assert.equal(i18n.currentLanguage(), 'zh');
    i18n.setLanguage('fr');
    assert.equal(i18n.currentLanguage(), 'fr');
  });

  test('no storage at all', async () => {
    const { i18n } = await freshI18n({ language: 'es-MX' });
    assert.equal(i18n.currentLanguage(), 'es');
  });
});

describe('languageList', () => {
  test('six languages in menu order, read-only', async () => {
    const { i18n } = await freshI18n({ language: 'en' });
    assert.deepEqual(
      i18n.languageList.map((l) => [l.code, l.native, l.status]),
      [
        ['en', 'English', 'full'],
        ['zh', '中文', 'full'],
        ['es', 'Español', 'stub'],
        ['ja', '日本語', 'stub'],
        ['fr', 'Français', 'stub'],
        ['de', 'Deutsch', 'stub'],
      ],
    );
    assert.ok(Object.isFrozen(i18n.languageList) && Object.isFrozen(i18n.languageList[0]));
    for (const { code } of i18n.languageList) assert.ok(code in stringTables);
  });
});

describe('setLanguage and listeners', () => {
  test('switches, saves, marks the document and calls listeners in order', async () => {
    const storage = new FakeStorage();
    const { i18n, document } = await freshI18n({ storage, language: 'en-US' });
    const calls = [];
    i18n.onLanguageChange((code) => calls.push(['a', code]));
    i18n.onLanguageChange(() => {
      throw new Error('a broken screen');
    });
    i18n.onLanguageChange((code) => calls.push(['c', code, i18n.currentLanguage()]));

    i18n.setLanguage('zh');
    assert.deepEqual(calls, [
      ['a', 'zh'],
      ['c', 'zh', 'zh'],
    ]);
    assert.equal(storage.getItem('zarn.lang'), 'zh');
    assert.equal(document.documentElement.lang, 'zh');

    // The current language again still redraws.
    i18n.setLanguage('zh');
    assert.equal(calls.length, 4);
  });

  test('a code without a table does nothing at all', async () => {
    const storage = new FakeStorage();
    const { i18n, document } = await freshI18n({ storage, language: 'de' });
    let called = false;
    i18n.onLanguageChange(() => {
      called = true;
    });
    for (const code of ['pt', 'ZH', '', undefined, 'toString']) i18n.setLanguage(code);
    assert.equal(i18n.currentLanguage(), 'de');
    assert.equal(called, false);
    assert.equal(storage.getItem('zarn.lang'), null);
    assert.equal(document.documentElement.lang, 'de');
  });

  test('storage that refuses writes does not stop the switch', async () => {
    const { i18n, document } = await freshI18n({ storage: new FakeStorage({}, { broken: true }), language: 'en' });
    let seen = null;
    i18n.onLanguageChange((code) => {
      seen = code;
    });
    i18n.setLanguage('ja');
    assert.equal(i18n.currentLanguage(), 'ja');
    assert.equal(document.documentElement.lang, 'ja');
    assert.equal(seen, 'ja');
  });

  test('a listener is registered once; its remover acts once and only on its own registration', async () => {
    const { i18n } = await freshI18n({ language: 'en' });
    let count = 0;
    const listener = () => {
      count++;
    };
    const removeFirst = i18n.onLanguageChange(listener);
    i18n.onLanguageChange(listener);
    i18n.setLanguage('fr');
    assert.equal(count, 1);

    removeFirst();
    i18n.setLanguage('fr');
    assert.equal(count, 1);

    const removeAgain = i18n.onLanguageChange(listener);
    removeFirst(); // stale: must not remove the new registration
    i18n.setLanguage('fr');
    assert.equal(count, 2);
    removeAgain();
    removeAgain();
    i18n.setLanguage('fr');
    assert.equal(count, 2);
  });

  test('a listener removed by an earlier one during a switch is not called', async () => {
    const { i18n } = await freshI18n({ language: 'en' });
    const calls = [];
    let removeSecond = null;
    i18n.onLanguageChange(() => {
      calls.push(1);
      removeSecond();
    });
    removeSecond = i18n.onLanguageChange(() => calls.push(2));
    i18n.setLanguage('zh');
    assert.deepEqual(calls, [1]);
  });
});

describe('translate', () => {
  test('parameters fill placeholders; unnamed placeholders stay', async () => {
    const { i18n } = await freshI18n({ language: 'en' });
    assert.equal(i18n.translate('home.tier', { tier: 'Pro' }), 'Pro subscription');
    assert.equal(i18n.translate('home.tier'), '{tier} subscription');
    assert.equal(i18n.translate('home.tier', { other: 'x' }), '{tier} subscription');
    assert.equal(i18n.translate('risk.term', { field: 'Bid', op: '>', value: '100' }), 'Bid > 100');
    assert.equal(
      i18n.translate('risk.term', [
        ['value', 'v'],
        ['op', '<='],
        ['field', 'f'],
      ]),
      'f <= v',
    );
  });

  test('values go in literally', async () => {
    const { i18n } = await freshI18n({ language: 'en' });
    for (const value of ['$&', '$1', "$'", '$$', '{tier}', 'C:\\temp\\n', '\\$&{}']) {
      assert.equal(i18n.translate('home.tier', { tier: value }), `${value} subscription`);
    }
  });

  test('numbers are written as JSON writes them', async () => {
    const { i18n } = await freshI18n({ language: 'en' });
    assert.equal(i18n.translate('risk.ruleCountP', { n: 3 }), '3 rules');
    assert.equal(i18n.translate('risk.severity', { n: 0.5 }), 'severity 0.5');
  });

  test('values that are neither text nor a finite number are left out', async () => {
    const { i18n } = await freshI18n({ language: 'en' });
    for (const value of [{ toString: 1 }, [{ toString: 1 }], {}, ['a'], true, null, undefined, NaN]) {
      assert.equal(i18n.translate('home.tier', { tier: value }), ' subscription', `${JSON.stringify(value)}`);
    }
  });

  test('parameters apply in turn, so a later one fills what an earlier one brought in', async () => {
    const { i18n } = await freshI18n({ language: 'en' });
    assert.equal(
      i18n.translate('home.tier', [
        ['tier', '{x}!'],
        ['x', 'Gold'],
      ]),
      'Gold! subscription',
    );
    assert.equal(
      i18n.translate('home.tier', [
        ['x', 'Gold'],
        ['tier', '{x}!'],
      ]),
      '{x}! subscription',
    );
  });

  test('a missing key comes back as itself, parameters applied', async () => {
    const { i18n } = await freshI18n({ language: 'zh' });
    assert.equal(i18n.translate('no.such.key'), 'no.such.key');
    assert.equal(i18n.translate('no.{what}.key', { what: 'such' }), 'no.such.key');
    assert.equal(i18n.translate('constructor'), 'constructor');
    assert.equal(i18n.translate('risk.action.explode'), 'risk.action.explode');
  });

  test('Chinese never falls back; the stub languages always do', async () => {
    const { i18n } = await freshI18n({ language: 'en' });
    const keys = Object.keys(stringTables.en);
    i18n.setLanguage('zh');
    for (const key of keys) assert.equal(i18n.translate(key), stringTables.zh[key]);
    for (const code of ['es', 'ja', 'fr', 'de']) {
      i18n.setLanguage(code);
      for (const key of keys) assert.equal(i18n.translate(key), stringTables.en[key], `${code} ${key}`);
    }
  });
});

describe('formatDate', () => {
  test('nothing, zero and non-numbers give the dash', async () => {
    const { i18n } = await freshI18n({ language: 'en' });
    for (const value of [undefined, null, 0, NaN, Infinity, '1736035200', {}, 1e20]) {
      assert.equal(i18n.formatDate(value), '—');
    }
  });

  /** Formats 2025-01-05T00:00Z in a separate process whose local zone is `tz`. */
  function datesIn(tz) {
    const script = `
      const i18n = await import(${JSON.stringify(coreModuleUrl('i18n.js'))});
      const out = {};
      for (const code of ['en', 'zh', 'de']) { i18n.setLanguage(code); out[code] = i18n.formatDate(1736035200); }
      console.log(JSON.stringify(out));`;
    const output = execFileSync(process.execPath, ['--input-type=module', '-e', script], {
      env: { ...process.env, TZ: tz },
    });
    return JSON.parse(output.toString());
  }

  const rows = [
    ['UTC', { en: 'Jan 5, 2025', zh: '2025年1月5日', de: '5. Jan. 2025' }],
    ['Asia/Tokyo', { en: 'Jan 5, 2025', zh: '2025年1月5日', de: '5. Jan. 2025' }],
    ['America/New_York', { en: 'Jan 4, 2025', zh: '2025年1月4日', de: '4. Jan. 2025' }],
  ];
  for (const [tz, expected] of rows) {
    test(`midnight UTC on 5 January 2025 in ${tz}`, () => assert.deepEqual(datesIn(tz), expected));
  }
});
