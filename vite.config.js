import { defineConfig } from 'vite';
import { resolve } from 'node:path';

/**
 * The views' markup and the start document are written indented, one element to a line. A line
 * break with its indentation before a tag or an inserted piece of markup is no content there
 * (each such gap lies between block elements or flex items, or opens a template), so it is left
 * out of what is built. No line of the views' script itself starts with either.
 */
const compactMarkup = {
  name: 'zarn:compact-markup',
  transform(code, id) {
    if (!id.includes('/web/views/')) return null;
    return { code: code.replace(/\n[ \t]*(?=<|\$\{)/g, ''), map: null };
  },
  transformIndexHtml(html) {
    // Also the line breaks between one tag's attributes, and the void elements' closing slashes.
    return html
      .replace(/>\s*\n\s*</g, '><')
      .replace(/\s*\n\s*/g, ' ')
      .replace(/ ?\/>/g, '>');
  },
};

/**
 * The string tables as built: the keys once as a list, and the English and the Chinese texts each
 * as a list in the keys' order. The tests hold the two tables to the same keys in the same order,
 * and Prettier holds the file to one `"key": "text",` line each; the objects made from the lists
 * are the ones written, frozen, with their keys in the same order, but no key is written twice.
 */
const stringTablesAsLists = {
  name: 'zarn:string-tables-as-lists',
  transform(code, id) {
    if (!id.endsWith('/web/core/strings.js')) return null;
    const table = (name) => {
      const match = new RegExp(`^const ${name} = Object\\.freeze\\(\\{\\n([^]*?)\\n\\}\\);$`, 'm').exec(code);
      if (!match) throw new Error(`strings.js: no table ${name} where it is expected`);
      const keys = [];
      const texts = [];
      for (const line of match[1].split('\n').map((text) => text.trim())) {
        if (line === '' || line.startsWith('//')) continue;
        const entry = /^("[a-zA-Z.]+"): ("(?:[^"\\]|\\.)*"),$/.exec(line);
        if (!entry) throw new Error(`strings.js: cannot read the line ${line}`);
        keys.push(entry[1]);
        texts.push(entry[2]);
      }
      return { source: match[0], keys, texts };
    };
    const en = table('en');
    const zh = table('zh');
    if (zh.keys.join() !== en.keys.join()) throw new Error('strings.js: the Chinese keys are not the English keys');
    const built = (name, texts) =>
      `const ${name}Texts = [${texts.join(',')}];\n`
      + `const ${name} = Object.freeze(Object.fromEntries(tableKeys.map((key, i) => [key, ${name}Texts[i]])));`;
    return {
      code: code
        .replace(en.source, () => `const tableKeys = [${en.keys.join(',')}];\n${built('en', en.texts)}`)
        .replace(zh.source, () => built('zh', zh.texts)),
      map: null,
    };
  },
};

const registrationUrl = process.env.ZARN_REGISTRATION_URL || 'https://zarn.example.com/signup';

/**
 * Vite wraps every dynamic import in a helper that preloads the imported chunk's style sheets and
 * dependencies, and keeps it even with module preloading off. The bindings have neither, so the
 * helper (about 0.7 KB of the compressed page script) is replaced by a plain call of the import,
 * and each wrapped import by the import itself: the wrapper's function (which, for an importer
 * that destructures, picks those members from the module) and its preload list, always empty
 * here, are left out. The same modules load, and the importers take the same members.
 */
const plainDynamicImports = {
  name: 'zarn:plain-dynamic-imports',
  enforce: 'pre',
  load(id) {
    if (id === '\0vite/preload-helper.js') return 'export const __vitePreload = (load) => load();';
    return null;
  },
  renderChunk(code) {
    const out = code.replace(
      /__vitePreload\((?:\(\) => (import\("[^"]+"\))|async \(\) => \{\s*const \{[\w\s,]+\} = await (import\("[^"]+"\));\s*return \{[\w\s,]+\};\s*\}), __VITE_PRELOAD__[\da-f]*\)/g,
      (_, plain, picked) => plain ?? picked,
    );
    if (out.includes('__vitePreload(')) this.warn('a dynamic import is still wrapped');
    return out === code ? null : { code: out, map: null };
  },
};

export default defineConfig({
  root: resolve(import.meta.dirname, 'web'),
  base: '/',
  logLevel: 'warn',
  plugins: [plainDynamicImports, compactMarkup, stringTablesAsLists],
  define: {
    __ZARN_REGISTRATION_URL__: JSON.stringify(registrationUrl),
  },
  build: {
    outDir: process.env.ZARN_WEB_OUT || resolve(import.meta.dirname, 'build/web-dist'),
    emptyOutDir: true,
    assetsDir: 'assets',
    // The documents are served from memory; a preload helper would only add script.
    modulePreload: false,
    assetsInlineLimit: 0,
    target: 'es2022',
    // The engines the page runs in: WebKitGTK 2.50 in the window, Chromium in the browser tests.
    // Both take unprefixed backdrop filters and :has(), so no prefixed copies are written.
    cssTarget: ['safari18', 'chrome130'],
    // Terser, given three passes, packs the page script about 140 bytes smaller than the default
    // minifier once compressed, which keeps the embedded documents within their budget. Function
    // values in object literals become methods (`unsafe_methods`): no method of the page's is ever
    // called with `new`, the one thing a method cannot do that a function can. Reading a member
    // is taken to have no side effect and not to throw (`pure_getters`): the page defines no
    // getter with an effect, and reads no member of null or undefined to make it throw.
    minify: 'terser',
    terserOptions: {
      ecma: 2022,
      module: true,
      compress: { passes: 3, sequences: false, hoist_funs: true, unsafe_methods: true, pure_getters: true },
    },
    reportCompressedSize: false,
    // The documents are served from memory and never cached from one build to the next, so the
    // names' content hashes only need to tell one build's files apart; six characters do, and
    // every character of a name referred to is in the compressed budget.
    rolldownOptions: {
      output: {
        entryFileNames: 'assets/[name]-[hash:6].js',
        chunkFileNames: 'assets/[name]-[hash:6].js',
        assetFileNames: 'assets/[name]-[hash:6][extname]',
      },
    },
  },
});
