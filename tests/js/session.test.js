import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import {
  FakeHost,
  FakeWebStorage,
  freshDocument,
  leaveDocument,
  refuseStoreBindingForMarkedDocuments,
} from './support/session-fakes.js';

const ENDPOINT = 'https://vps.example.com:8090/';
const KEY_ID = 'zak_1';
const SECRET = 'A1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90';
const FILE = 'zarn-session.json';
const RECORD_TEXT = JSON.stringify({ endpoint: ENDPOINT, keyId: KEY_ID });

afterEach(leaveDocument);

/** Every value in web storage, joined: the secret must appear in none. */
const storageText = (storage) => [...storage.map.values()].join('\n');

describe('outside the host (web storage, memory slot)', () => {
  const loads = [
    // [name, stored "session.v1" text or undefined, expected loadSession result]
    ['no record', undefined, null],
    ['record without keyId', JSON.stringify({ endpoint: ENDPOINT }), { endpoint: ENDPOINT }],
    ['record without endpoint', JSON.stringify({ keyId: KEY_ID }), { keyId: KEY_ID }],
    ['record that is not an object', '["x"]', {}],
    ['record with members that are not texts', '{"endpoint":5,"keyId":null}', {}],
    ['complete record, but the secret went with the last document', RECORD_TEXT, { endpoint: ENDPOINT, keyId: KEY_ID }],
  ];
  for (const [name, text, expected] of loads) {
    test(`load: ${name}`, async () => {
      const storage = new FakeWebStorage(text === undefined ? {} : { 'session.v1': text });
      const session = await freshDocument({ storage });
      assert.deepEqual(await session.loadSession(), expected);
      // Loading never rewrites a record that carries no secret.
      assert.equal(storage.map.get('session.v1'), text);
    });
  }

  test('load: text that is not JSON rejects', async () => {
    const session = await freshDocument({ storage: new FakeWebStorage({ 'session.v1': '{endpoint' }) });
    await assert.rejects(session.loadSession(), SyntaxError);
  });

  test('save keeps the secret in memory only; a reload loses it', async () => {
    const storage = new FakeWebStorage({ 'other.key': 'kept' });
    let session = await freshDocument({ storage });
    // No keyring was asked, so there is no refusal to report.
    assert.deepEqual(await session.saveSession({ endpoint: ENDPOINT, keyId: KEY_ID, secretHex: SECRET }), {
      keyringRefused: false,
    });
    assert.equal(storage.map.get('session.v1'), RECORD_TEXT);
    assert.ok(!storageText(storage).includes(SECRET));
    assert.deepEqual(await session.loadSession(), { endpoint: ENDPOINT, keyId: KEY_ID, secretHex: SECRET });

    session = await freshDocument({ storage });
    assert.deepEqual(await session.loadSession(), { endpoint: ENDPOINT, keyId: KEY_ID });
  });

  test('the memory slot answers only for its own endpoint and key', async () => {
    const storage = new FakeWebStorage();
    const session = await freshDocument({ storage });
    await session.saveSession({ endpoint: ENDPOINT, keyId: KEY_ID, secretHex: SECRET });
    storage.map.set('session.v1', JSON.stringify({ endpoint: ENDPOINT, keyId: 'zak_2' }));
    assert.deepEqual(await session.loadSession(), { endpoint: ENDPOINT, keyId: 'zak_2' });
  });

  // Outside the host there is no keyring to take the secret over, so a record of an older
  // client keeps it: it may be the subscriber's only copy.
  const oldRecords = [
    ['complete record', { endpoint: ENDPOINT, keyId: KEY_ID, secretHex: SECRET }],
    ['record without keyId', { endpoint: ENDPOINT, secretHex: SECRET }],
  ];
  for (const [name, record] of oldRecords) {
    test(`migration of a ${name}: the secret is used and the record left as it is`, async () => {
      const text = JSON.stringify(record);
      const storage = new FakeWebStorage({ 'session.v1': text });
      let session = await freshDocument({ storage });
      assert.deepEqual(await session.loadSession(), record);
      assert.equal(storage.map.get('session.v1'), text);
      assert.deepEqual(await session.loadSession(), record, 'a second load in the same document');

      session = await freshDocument({ storage });
      assert.deepEqual(await session.loadSession(), record, 'the next start still has it');
      assert.equal(storage.map.get('session.v1'), text);
    });
  }

  test('clear removes the record and the memory slot, nothing else', async () => {
    const storage = new FakeWebStorage({ 'zarn.lang': 'zh' });
    const session = await freshDocument({ storage });
    await session.saveSession({ endpoint: ENDPOINT, keyId: KEY_ID, secretHex: SECRET });
    session.rememberLastEndpoint(ENDPOINT);
    await session.clearSession();
    assert.equal(await session.loadSession(), null);
    assert.equal(storage.map.get('zarn.lang'), 'zh');
    assert.equal(session.readLastEndpoint(), ENDPOINT, 'sign-out keeps the last endpoint');
    // The same record written again by hand finds no secret: the slot is empty.
    storage.map.set('session.v1', RECORD_TEXT);
    assert.deepEqual(await session.loadSession(), { endpoint: ENDPOINT, keyId: KEY_ID });
  });

  test('a full web storage makes save reject', async () => {
    const session = await freshDocument({ storage: new FakeWebStorage({}, { refuse: ['setItem'] }) });
    await assert.rejects(
      session.saveSession({ endpoint: ENDPOINT, keyId: KEY_ID, secretHex: SECRET }),
      /setItem refused/,
    );
  });
});

describe('inside the host (store file, keyring)', () => {
  test('save: secret to the keyring, record to the file; a new document finds both', async () => {
    const host = new FakeHost({ keyring: [{ endpoint: 'https://old', keyId: 'zak_old', secret: 'ab' }] });
    const storage = new FakeWebStorage();
    let session = await freshDocument({ host, storage });
    assert.deepEqual(await session.saveSession({ endpoint: ENDPOINT, keyId: KEY_ID, secretHex: SECRET }), {
      keyringRefused: false,
    });

    assert.deepEqual(host.keyring, [{ endpoint: ENDPOINT, keyId: KEY_ID, secret: SECRET }]);
    assert.deepEqual(host.files.get(FILE), { 'session.v1': { endpoint: ENDPOINT, keyId: KEY_ID } });
    assert.deepEqual(Object.keys(host.files.get(FILE)['session.v1']), ['endpoint', 'keyId']);
    assert.equal(storage.map.size, 0, 'web storage is not used for the record');
    const order = host.calls.map(([op]) => op).filter((op) => op !== 'store.load' && op !== 'store.get');
    assert.deepEqual(order, ['secret.storeSecret', 'store.set', 'store.save'], 'secret first, then record, then file');

    session = await freshDocument({ host, storage });
    assert.deepEqual(await session.loadSession(), { endpoint: ENDPOINT, keyId: KEY_ID, secretHex: SECRET });
  });

  test('load: an empty store gives null (a missing key is not a record)', async () => {
    const host = new FakeHost();
    const session = await freshDocument({ host, storage: new FakeWebStorage() });
    assert.equal(await session.loadSession(), null);
    assert.equal(host.callsOf('secret.lookupSecret').length, 0);
  });

  test('load: a record without keyId asks the keyring nothing and stays', async () => {
    const host = new FakeHost({ files: { [FILE]: { 'session.v1': { endpoint: ENDPOINT } } } });
    const session = await freshDocument({ host, storage: new FakeWebStorage() });
    assert.deepEqual(await session.loadSession(), { endpoint: ENDPOINT });
    assert.equal(host.callsOf('secret.lookupSecret').length, 0);
    assert.equal(host.callsOf('store.set').length, 0);
  });

  // The record of an older client goes without its secret only once the keyring holds it.
  const migrations = [
    // [name, failing keyring operation at the first start, record rewritten at the first start]
    ['the keyring takes the secret at once', {}, true],
    [
      'no Secret Service at the first start, one at the next',
      { 'secret.storeSecret': 'The name org.freedesktop.secrets was not provided by any .service files' },
      false,
    ],
  ];
  for (const [name, fail, rewrittenAtOnce] of migrations) {
    test(`migration: ${name}`, async () => {
      const oldRecord = { endpoint: ENDPOINT, keyId: KEY_ID, secretHex: SECRET };
      const host = new FakeHost({ files: { [FILE]: { 'session.v1': oldRecord } }, fail });
      let session = await freshDocument({ host, storage: new FakeWebStorage() });
      const full = { endpoint: ENDPOINT, keyId: KEY_ID, secretHex: SECRET };
      assert.deepEqual(await session.loadSession(), full);
      assert.deepEqual(host.callsOf('secret.storeSecret'), [{ endpoint: ENDPOINT, keyId: KEY_ID, secret: SECRET }]);
      if (rewrittenAtOnce) {
        assert.deepEqual(host.files.get(FILE), { 'session.v1': { endpoint: ENDPOINT, keyId: KEY_ID } });
      } else {
        assert.deepEqual(host.files.get(FILE), { 'session.v1': oldRecord }, 'the file still holds the secret');
        assert.deepEqual([host.callsOf('store.set'), host.callsOf('store.save')], [[], []], 'nothing was written');
      }
      assert.deepEqual(await session.loadSession(), full, 'same document loads it again');

      // The next start, with a keyring that answers.
      host.fail = {};
      session = await freshDocument({ host, storage: new FakeWebStorage() });
      assert.deepEqual(await session.loadSession(), full);
      assert.deepEqual(host.files.get(FILE), { 'session.v1': { endpoint: ENDPOINT, keyId: KEY_ID } });
      assert.deepEqual(host.keyring, [{ endpoint: ENDPOINT, keyId: KEY_ID, secret: SECRET }]);
    });
  }

  test('migration of a record without keyId: nothing goes to the keyring, the record stays', async () => {
    const oldRecord = { endpoint: ENDPOINT, secretHex: SECRET };
    const host = new FakeHost({ files: { [FILE]: { 'session.v1': oldRecord } } });
    const session = await freshDocument({ host, storage: new FakeWebStorage() });
    assert.deepEqual(await session.loadSession(), oldRecord);
    assert.deepEqual(host.files.get(FILE), { 'session.v1': oldRecord });
    assert.deepEqual([host.callsOf('secret.storeSecret'), host.callsOf('store.set')], [[], []]);
  });

  test('save with a refusing keyring: memory slot, record still written, the refusal reported', async () => {
    const host = new FakeHost({ fail: { 'secret.storeSecret': 'Object does not exist at path' } });
    const session = await freshDocument({ host, storage: new FakeWebStorage() });
    assert.deepEqual(await session.saveSession({ endpoint: ENDPOINT, keyId: KEY_ID, secretHex: SECRET }), {
      keyringRefused: true,
    });
    assert.deepEqual(host.files.get(FILE), { 'session.v1': { endpoint: ENDPOINT, keyId: KEY_ID } });
    assert.deepEqual(await session.loadSession(), { endpoint: ENDPOINT, keyId: KEY_ID, secretHex: SECRET });
    assert.equal(host.callsOf('secret.lookupSecret').length, 0, 'the memory slot answers first');
  });

  // A retry from the sign-in screen that an older client's record filled in (its secret still in
  // the record, the keyring refusing) must not write that secret out of the record.
  const olderRecord = { endpoint: ENDPOINT, keyId: KEY_ID, secretHex: SECRET };
  for (const [name, signIn, written] of [
    ['the same key keeps the record and its secret', olderRecord, olderRecord],
    [
      'another secret for the key replaces it',
      { ...olderRecord, secretHex: 'ff00' },
      { endpoint: ENDPOINT, keyId: KEY_ID },
    ],
  ]) {
    test(`save with a refusing keyring over an older client's record: ${name}`, async () => {
      const host = new FakeHost({
        files: { [FILE]: { 'session.v1': olderRecord } },
        fail: { 'secret.storeSecret': 'locked' },
      });
      const session = await freshDocument({ host, storage: new FakeWebStorage() });
      assert.deepEqual(await session.saveSession(signIn), { keyringRefused: true });
      const [store] = host.open.values();
      assert.deepEqual(store.data, { 'session.v1': written }, 'what the exit write saves');
    });
  }

  test('a later successful save empties the memory slot', async () => {
    const host = new FakeHost({ fail: { 'secret.storeSecret': 'locked' } });
    const session = await freshDocument({ host, storage: new FakeWebStorage() });
    await session.saveSession({ endpoint: ENDPOINT, keyId: KEY_ID, secretHex: SECRET });
    delete host.fail['secret.storeSecret'];
    await session.saveSession({ endpoint: ENDPOINT, keyId: KEY_ID, secretHex: 'ff00' });
    host.keyring = [];
    assert.deepEqual(await session.loadSession(), { endpoint: ENDPOINT, keyId: KEY_ID });
  });

  // A record the file will not take (a full disk) undoes the sign-in and loses nothing that was
  // stored before: the sign-in screen after a failed start check signs in over a kept session.
  const earlier = { endpoint: 'https://a.example/', keyId: 'zak_a' };
  const failedWrites = [
    // [name, the store's record before, the keyring before, the sign-in tried]
    ['no earlier session: nothing is left for exit', undefined, [], { endpoint: ENDPOINT, keyId: KEY_ID }],
    [
      'a retry of the kept session keeps its record and secret',
      earlier,
      [{ ...earlier, secret: 'aa' }],
      { ...earlier, secretHex: 'aa' },
    ],
    [
      'another key over a kept session leaves the earlier record and secret',
      earlier,
      [{ ...earlier, secret: 'aa' }],
      { endpoint: ENDPOINT, keyId: KEY_ID },
    ],
    [
      "an older client's record keeps the secret it holds",
      { ...earlier, secretHex: 'aa' },
      [],
      { ...earlier, secretHex: 'aa' },
    ],
  ];
  for (const [name, record, keyring, signIn] of failedWrites) {
    test(`a record the file will not take: ${name}`, async () => {
      const host = new FakeHost({ files: { [FILE]: record ? { 'session.v1': record } : {} }, keyring: [...keyring] });
      const session = await freshDocument({ host, storage: new FakeWebStorage() });
      host.fail['store.save'] = 'No space left on device (os error 28)';
      await assert.rejects(session.saveSession({ secretHex: SECRET, ...signIn }), /os error 28/);

      assert.deepEqual(host.keyring, keyring, 'the keyring holds what it held before, and no new secret');
      const [store] = host.open.values();
      assert.deepEqual(store.data, record ? { 'session.v1': record } : {}, 'the exit write restores the record');
      delete host.fail['store.save'];
      const kept = record && { endpoint: record.endpoint, keyId: record.keyId, secretHex: 'aa' };
      assert.deepEqual(await session.loadSession(), kept ?? null);
    });
  }

  // The undo clears the keyring only when it knows the earlier session had no secret there: one the
  // keyring would not look up may still be the only copy.
  test('a record the file will not take, with a keyring that would not look up: the keyring is left alone', async () => {
    const host = new FakeHost({
      files: { [FILE]: { 'session.v1': earlier } },
      keyring: [{ ...earlier, secret: 'aa' }],
      fail: { 'secret.lookupSecret': 'prompt dismissed', 'secret.storeSecret': 'prompt dismissed' },
    });
    const session = await freshDocument({ host, storage: new FakeWebStorage() });
    host.fail['store.save'] = 'No space left on device (os error 28)';
    await assert.rejects(session.saveSession({ endpoint: ENDPOINT, keyId: KEY_ID, secretHex: SECRET }), /os error 28/);
    assert.equal(host.callsOf('secret.clearSecrets').length, 0);
    assert.deepEqual(host.keyring, [{ ...earlier, secret: 'aa' }]);
  });

  test('load with a refusing keyring lookup: no secret, and the refusal to say so', async () => {
    const host = new FakeHost({
      files: { [FILE]: { 'session.v1': { endpoint: ENDPOINT, keyId: KEY_ID } } },
      keyring: [{ endpoint: ENDPOINT, keyId: KEY_ID, secret: SECRET }],
      fail: { 'secret.lookupSecret': 'prompt dismissed' },
    });
    const session = await freshDocument({ host, storage: new FakeWebStorage() });
    assert.deepEqual(await session.loadSession(), {
      endpoint: ENDPOINT,
      keyId: KEY_ID,
      keyringFailure: 'prompt dismissed',
    });
  });

  test("load finds the keyring item only for the record's own pair", async () => {
    const host = new FakeHost({
      files: { [FILE]: { 'session.v1': { endpoint: ENDPOINT, keyId: KEY_ID } } },
      keyring: [{ endpoint: 'https://vps.example.com:8090', keyId: KEY_ID, secret: SECRET }],
    });
    const session = await freshDocument({ host, storage: new FakeWebStorage() });
    assert.deepEqual(await session.loadSession(), { endpoint: ENDPOINT, keyId: KEY_ID });
  });

  // A keyring that keeps the secret it held (a locked item) is reported, once the record is gone:
  // the user must not believe the key has left this machine.
  test('clear reports a keyring that keeps its secret, and leaves "{}" in the file', async () => {
    const host = new FakeHost({
      files: { [FILE]: { 'session.v1': { endpoint: ENDPOINT, keyId: KEY_ID } } },
      keyring: [{ endpoint: ENDPOINT, keyId: KEY_ID, secret: SECRET }],
      fail: { 'secret.clearSecrets': 'Cannot delete a locked item' },
    });
    const session = await freshDocument({ host, storage: new FakeWebStorage() });
    assert.equal((await session.loadSession()).secretHex, SECRET);
    await assert.rejects(session.clearSession(), (error) => error === 'Cannot delete a locked item');
    assert.deepEqual(host.files.get(FILE), {});
    assert.equal(host.callsOf('secret.clearSecrets').length, 1);
  });

  // The refused store may have left a locked earlier item of this very key: the refusal to clear
  // is reported here too, and the memory slot is forgotten all the same.
  test('clear after a memory-slot save reports the keyring and forgets the secret too', async () => {
    const host = new FakeHost({ fail: { 'secret.storeSecret': 'locked', 'secret.clearSecrets': 'locked' } });
    const session = await freshDocument({ host, storage: new FakeWebStorage() });
    await session.saveSession({ endpoint: ENDPOINT, keyId: KEY_ID, secretHex: SECRET });
    await assert.rejects(session.clearSession(), (error) => error === 'locked');
    // Put the record back in the open store: only the secret's absence is left to see.
    host.open.get(FILE).data['session.v1'] = { endpoint: ENDPOINT, keyId: KEY_ID };
    assert.deepEqual(await session.loadSession(), { endpoint: ENDPOINT, keyId: KEY_ID });
  });

  const storeFailures = [
    // [name, failing operation, the operation under test]
    ['a store that cannot be opened fails load', 'store.load', (s) => s.loadSession()],
    [
      'a store that cannot be opened fails save',
      'store.load',
      (s) => s.saveSession({ endpoint: ENDPOINT, keyId: KEY_ID, secretHex: SECRET }),
    ],
    ['a store that cannot be opened fails clear', 'store.load', (s) => s.clearSession()],
    [
      'a file that cannot be written fails save',
      'store.save',
      (s) => s.saveSession({ endpoint: ENDPOINT, keyId: KEY_ID, secretHex: SECRET }),
    ],
    ['a file that cannot be written fails clear', 'store.save', (s) => s.clearSession()],
  ];
  for (const [name, operation, run] of storeFailures) {
    test(name, async () => {
      const text = 'Permission denied (os error 13)';
      const host = new FakeHost({ fail: { [operation]: text } });
      const storage = new FakeWebStorage();
      const session = await freshDocument({ host, storage });
      // The host's plain text reaches the caller unchanged; no switch to web storage.
      await assert.rejects(run(session), (err) => err === text);
      assert.equal(storage.map.size, 0);
    });
  }

  test('no store binding: web storage keeps the record, the keyring the secret', async () => {
    refuseStoreBindingForMarkedDocuments();
    const host = new FakeHost();
    const storage = new FakeWebStorage();
    let session = await freshDocument({ host, storage, storeBindingMissing: true });
    await session.saveSession({ endpoint: ENDPOINT, keyId: KEY_ID, secretHex: SECRET });
    assert.equal(storage.map.get('session.v1'), RECORD_TEXT);
    assert.equal(host.callsOf('store.load').length, 0);
    assert.deepEqual(host.keyring, [{ endpoint: ENDPOINT, keyId: KEY_ID, secret: SECRET }]);

    session = await freshDocument({ host, storage, storeBindingMissing: true });
    assert.deepEqual(await session.loadSession(), { endpoint: ENDPOINT, keyId: KEY_ID, secretHex: SECRET });
  });

  test('the backend chosen first stays for the document', async () => {
    const storage = new FakeWebStorage();
    const session = await freshDocument({ storage });
    const first = await session.getSessionStorage();
    // The bridge showing up later does not move the record into the store file.
    const host = new FakeHost();
    globalThis.__zarnBridge = host.bridge;
    assert.equal(await session.getSessionStorage(), first);
    await session.saveSession({ endpoint: ENDPOINT, keyId: KEY_ID, secretHex: SECRET });
    assert.equal(storage.map.get('session.v1'), RECORD_TEXT);
    assert.equal(host.callsOf('store.load').length, 0);
  });
});

describe('last endpoint', () => {
  test('kept as plain text, not JSON', async () => {
    const storage = new FakeWebStorage();
    const session = await freshDocument({ storage });
    assert.equal(session.readLastEndpoint(), '');
    session.rememberLastEndpoint(ENDPOINT);
    assert.equal(storage.map.get('zarn.lastEndpoint'), ENDPOINT);
    assert.equal(session.readLastEndpoint(), ENDPOINT);
  });

  const refusing = [
    ['no web storage at all', undefined],
    [
      'web storage that throws',
      new FakeWebStorage({ 'zarn.lastEndpoint': ENDPOINT }, { refuse: ['getItem', 'setItem'] }),
    ],
  ];
  for (const [name, storage] of refusing) {
    test(`${name}: nothing remembered, nothing thrown`, async () => {
      const session = await freshDocument({ storage });
      assert.doesNotThrow(() => session.rememberLastEndpoint(ENDPOINT));
      assert.equal(session.readLastEndpoint(), '');
    });
  }
});
