// Locations shared by the script tests.
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { existsSync } from 'node:fs';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

/** The conformance data folder, or null when it is not on this machine. */
export function testdataDir() {
  const dir = process.env.ZARN_TESTDATA || path.resolve(repoRoot, '../shared/testdata');
  return existsSync(dir) ? dir : null;
}

/** URL of a client module, for dynamic imports. */
export function coreModuleUrl(name, query = '') {
  const url = pathToFileURL(path.join(repoRoot, 'web/core', name));
  url.search = query;
  return url.href;
}
