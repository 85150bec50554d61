// The views built from the sign-in record (Home, Strategies, Profile) against members that are
// not text: each such member is shown exactly as if it were absent, and nothing throws.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { closePage, DEFAULT_ME, refusedEndpoint, skipReason, startWorld } from './support.js';

describe('record members that are not text', { skip: skipReason }, () => {
  let world;
  let page;
  let endpoint;
  before(async () => {
    world = await startWorld();
    page = await world.openPage();
    // Home's health row is not compared; a server that is not there keeps it out of the way.
    endpoint = await refusedEndpoint();
  });
  after(async () => {
    if (page) await closePage(page);
    await world?.close();
  });

  // Without a label the tier id shows, so a bad tier id is visible too.
  const { tier_label: _label, ...base } = DEFAULT_ME;
  const members = ['tier_label', 'tier', 'strategies', 'rate_per_min', 'expires', 'created', 'status'];
  // String() throws for the first two; the others used to come out as "[object Object]", "", "true".
  const unprintable = { toString: 1 };
  const values = [unprintable, [unprintable], {}, [], true, false];
  /** What each view shows of the record; Home's health row is left out. */
  const shown = {
    home: () => document.querySelector('#content .card-hero').outerHTML,
    strategy: () => document.querySelector('#content > .view').outerHTML,
    me: () => document.querySelector('#content > .view').outerHTML,
  };

  async function viewWith(tab, me) {
    await world.mount(page, tab, world.session({ endpoint, me }));
    return page.evaluate(shown[tab]);
  }

  for (const tab of Object.keys(shown)) {
    test(`${tab}: each member that is not text shows as absent`, async () => {
      for (const member of members) {
        const { [member]: _dropped, ...absent } = base;
        const expected = await viewWith(tab, absent);
        for (const value of values) {
          const label = `${member} = ${JSON.stringify(value)}`;
          assert.equal(await viewWith(tab, { ...base, [member]: value }), expected, label);
          if (tab === 'me') assert.equal(await page.isEnabled('#m-signout'), true, label);
        }
      }
      assert.deepEqual(page.pageErrors, []);
    });
  }
});
