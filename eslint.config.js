// ESLint's recommended rules for the page's script and the JavaScript tests; formatting is
// Prettier's job (scripts/lint.sh runs both).
import js from '@eslint/js';
import globals from 'globals';

export default [
  { ignores: ['build/', 'node_modules/', 'dist/'] },
  js.configs.recommended,
  // `const { secret: _dropped, ...rest } = record` is how a member is left out of a copy.
  { rules: { 'no-unused-vars': ['error', { ignoreRestSiblings: true }] } },
  {
    files: ['web/**/*.js'],
    languageOptions: {
      globals: {
        ...globals.browser,
        // Replaced at build time by the bundler (vite.config.js).
        __ZARN_REGISTRATION_URL__: 'readonly',
      },
    },
  },
  {
    // The browser tests run in node but hand functions to the page, which run there.
    files: ['tests/**/*.js', '*.js'],
    languageOptions: { globals: { ...globals.node } },
  },
  {
    files: ['tests/browser/**/*.js'],
    languageOptions: { globals: { ...globals.browser } },
  },
];
