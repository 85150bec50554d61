import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import config from '../../vite.config.js';
import { stringTables } from '../../web/core/strings.js';

const source = fileURLToPath(new URL('../../web/core/strings.js', import.meta.url));
const plugin = config.plugins.find((p) => p.name === 'zarn:string-tables-as-lists');

describe('string tables as built', () => {
  test('are the tables as written: same keys in the same order, same texts, frozen', async () => {
    const built = plugin.transform(readFileSync(source, 'utf8'), source);
    assert.ok(built && !/"app\.name": /.test(built.code), 'the tables are written as lists');
    const dir = mkdtempSync(path.join(tmpdir(), 'zarn-strings-'));
    try {
      const file = path.join(dir, 'strings.mjs');
      writeFileSync(file, built.code);
      const tables = (await import(pathToFileURL(file).href)).stringTables;
      assert.deepEqual(Object.keys(tables), Object.keys(stringTables));
      assert.ok(Object.isFrozen(tables));
      for (const code of Object.keys(stringTables)) {
        assert.deepEqual(Object.entries(tables[code]), Object.entries(stringTables[code]), code);
        assert.ok(Object.isFrozen(tables[code]), code);
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test('a Chinese table whose keys differ from the English ones fails the build', () => {
    const text = readFileSync(source, 'utf8').replace('  "app.tag": "Zarn 订阅",\n', '');
    assert.throws(() => plugin.transform(text, source), /Chinese keys/);
  });

  test('other modules are left alone', () => {
    assert.equal(plugin.transform('const a = 1;', '/x/web/core/i18n.js'), null);
  });
});
