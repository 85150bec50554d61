import { defineConfig } from 'vite';
import { resolve } from 'node:path';

/**
 * The views' markup and the start document are written indented, one element to a line. A line
 * break with its indentation between two tags is no content there (each such gap lies between
 * block elements or flex items), so it is left out of what is built.
 */
const compactMarkup = {
  name: 'zarn:compact-markup',
  transform(code, id) {
    if (!id.includes('/web/views/')) return null;
    return { code: code.replace(/>\n[ \t]*</g, '><'), map: null };
  },
  transformIndexHtml(html) {
    return html.replace(/>\s*\n\s*</g, '><');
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
    // Terser packs the page script about 100 bytes smaller than the default minifier once
    // compressed, which keeps the embedded documents within their budget.
    minify: 'terser',
    terserOptions: { ecma: 2022, module: true },
    reportCompressedSize: false,
  },
});
