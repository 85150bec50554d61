// Prettier settings chosen to match how the page's script and the tests were already written.
export default {
  printWidth: 120,
  singleQuote: true,
  // Long expressions continue with the operator first: `+ 'text'` at the start of a line.
  experimentalOperatorPosition: 'start',
  overrides: [
    {
      // The string tables: one text a line however long, in double quotes as texts hold apostrophes.
      files: 'web/core/strings.js',
      options: { singleQuote: false, printWidth: 400 },
    },
  ],
};
