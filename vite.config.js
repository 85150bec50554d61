import { defineConfig } from 'vite';
import { resolve } from 'node:path';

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
  plugins: [plainDynamicImports],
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
    reportCompressedSize: false,
  },
});
