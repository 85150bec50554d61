// The built start document with a stand-in for the host's bridge (store file and keyring in
// memory, HTTP through the page), for what depends on the keyring: sign-out while the keyring is
// slow or the store refuses, and sign-in when the keyring turns the secret down.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { stringTables } from '../../web/core/strings.js';
import { KEY_ID, SECRET_HEX, skipReason, useWorld } from './app-support.js';

const en = stringTables.en;

describe('the document inside a stand-in host', { skip: skipReason }, () => {
  const world = useWorld();
  let page;

  /** A signed-in start: the record in the store file, the secret in the keyring. */
  const signedIn = (host = {}) => ({
    file: { 'session.v1': { endpoint: world.operator.url, keyId: KEY_ID } },
    keyring: [{ endpoint: world.operator.url, keyId: KEY_ID, secret: SECRET_HEX }],
    ...host,
  });
  const open = async (host) => {
    page = await world.openApp({ host });
    page.on('dialog', (dialog) => dialog.accept());
    return page;
  };
  const hostState = () => page.evaluate(() => ({ file: window.__host.file, keyring: window.__host.keyring }));
  const callsOf = (operation) =>
    page.evaluate((name) => window.__host.calls.filter((call) => call === name).length, operation);
  const toastsAdded = () => page.evaluate(() => window.__log.toastsAdded);
  const signIn = async () => {
    await page.fill('#f-endpoint', world.operator.url);
    await page.fill('#f-key', KEY_ID);
    await page.fill('#f-sec', SECRET_HEX);
    await page.click('#signin');
    await page.locator('.shell').waitFor();
  };
  const showProfile = () => page.click('#tabbar [data-tab="me"]');

  test('a second sign-out while the keyring is slow joins the first and spares the next session', async () => {
    await open(signedIn({ holdClears: true }));
    await page.locator('.shell').waitFor();
    await showProfile();
    await page.click('#m-signout');
    await page.waitForFunction(() => window.__host.heldClears.length === 1);
    assert.equal(await page.isDisabled('#m-signout'), true, 'the button waits with its sign-out');

    // The shell stays usable meanwhile; a fresh Profile view offers sign-out again.
    await page.click('#tabbar [data-tab="home"]');
    await showProfile();
    await page.click('#m-signout');

    await page.evaluate(() => window.__host.releaseClear());
    await page.locator('#signin').waitFor();
    await signIn();
    const newSession = await hostState();
    assert.deepEqual(newSession, signedIn());

    // Whatever sign-out might still be waiting on the keyring lands now.
    await page.evaluate(async () => {
      while (window.__host.heldClears.length) window.__host.releaseClear();
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    assert.deepEqual(await hostState(), newSession);
    assert.equal(await page.locator('.shell').count(), 1, 'still signed in');
    assert.equal(await callsOf('secret.clearSecrets'), 1);
  });

  test('a keyring that will not be read at start leaves the session as it is and says why', async () => {
    await open(signedIn({ fail: { 'secret.lookupSecret': 'prompt dismissed' } }));
    await page.locator('#signin').waitFor();
    const fields = await page.evaluate(() =>
      ['f-endpoint', 'f-key', 'f-sec'].map((id) => document.getElementById(id).value),
    );
    assert.deepEqual(fields, [world.operator.url, KEY_ID, '']);
    await page.waitForFunction(() => window.__log.toastsAdded.length === 1);
    assert.deepEqual(await toastsAdded(), [
      { text: en['auth.invalid'].replace('{reason}', 'prompt dismissed'), kind: 'err' },
    ]);
    assert.deepEqual(await hostState(), signedIn());
  });

  // A store write that fails, or a keyring that keeps the secret (a locked item): either way the
  // sign-out ends on the sign-in screen and says why, rather than let the user believe the key is
  // gone from this machine.
  const signOutFailures = [
    // [what fails, its refusal, whether the keyring still holds the secret]
    ['store.save', 'disk full', false],
    ['secret.clearSecrets', 'Cannot delete a locked item', true],
  ];
  for (const [operation, refusal, secretKept] of signOutFailures) {
    test(`a sign-out whose ${operation} fails still ends on the sign-in screen with the reason`, async () => {
      await open(signedIn());
      await page.locator('.shell').waitFor();
      await showProfile();
      await page.evaluate(
        ([name, text]) => {
          window.__host.fail[name] = text;
        },
        [operation, refusal],
      );
      await page.click('#m-signout');
      await page.locator('#signin').waitFor();
      const after = await hostState();
      assert.deepEqual(after.keyring, secretKept ? signedIn().keyring : []);
      if (secretKept) assert.deepEqual(after.file, {}, 'the record is gone all the same');
      assert.deepEqual((await toastsAdded()).at(-1), { text: refusal, kind: 'err' });
    });
  }

  test('a sign-in record the views cannot show as text still signs in, warns of the keyring, signs out', async () => {
    const unprintable = { toString: 1 };
    await world.operator.behave({
      path: '/api/me',
      method: 'GET',
      json: { tier_label: unprintable, status: unprintable, strategies: [unprintable], rate_per_min: unprintable },
    });
    await open({ fail: { 'secret.storeSecret': 'keyring locked' } });
    await page.locator('#signin').waitFor();
    await signIn();
    await page.waitForFunction(
      (text) => window.__log.toastsAdded.some((toast) => toast.text === text),
      en['auth.keyringFailed'],
    );
    assert.equal(await page.textContent('#h-tier'), '—');
    await showProfile();
    await page.click('#m-signout');
    await page.locator('#signin').waitFor();
    assert.deepEqual((await hostState()).file, {});
  });
});
