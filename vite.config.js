import { defineConfig } from 'vite';
import { resolve } from 'node:path';

const registrationUrl = process.env.ZARN_REGISTRATION_URL || 'https://zarn.example.com/signup';

export default defineConfig({
  root: resolve(import.meta.dirname, 'web'),
  base: '/',
  logLevel: 'warn',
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
