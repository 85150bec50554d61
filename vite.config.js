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

const registrationUrl = process.env.ZARN_REGISTRATION_URL || 'https://zarn.example.com/signup';

/**
 * Vite wraps every dynamic import in a helper that preloads the imported chunk's style sheets and
 * dependencies, and keeps it even with module preloading off. The bindings have neither, so the
 * helper (about 0.7 KB of the compressed page script) is replaced by a plain call of the import.
 */
const plainDynamicImports = {
  name: 'zarn:plain-dynamic-imports',
  enforce: 'pre',
  load(id) {
    if (id === '\0vite/preload-helper.js') return 'export const __vitePreload = (load) => load();';
    return null;
  },
};

export default defineConfig({
  root: resolve(import.meta.dirname, 'web'),
  base: '/',
  logLevel: 'warn',
  plugins: [plainDynamicImports, compactMarkup],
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
    // called with `new`, the one thing a method cannot do that a function can.
    minify: 'terser',
    terserOptions: {
      ecma: 2022,
      module: true,
      compress: { passes: 3, sequences: false, hoist_funs: true, unsafe_methods: true },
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
