// Lint rules for the Qt host's page scripts (host/qt/page) and for their node tests.
'use strict';

const js = require('@eslint/js');

// The names of the page a page script may use besides the language's own. Anything else
// is an undeclared global: a typo, or a name a page could have planted.
const pageGlobals = Object.fromEntries([
  'window', 'document', 'console', 'location',
  'Event', 'EventTarget', 'CustomEvent', 'DOMException', 'TextEncoder',
  'XMLHttpRequest', 'Request', 'Response', 'Headers', 'URL', 'setTimeout',
  'Storage', 'Document',
].map((name) => [name, 'readonly']));

const nodeGlobals = Object.fromEntries([
  'require', 'module', '__dirname', '__filename', 'process', 'console',
  'setTimeout', 'clearTimeout', 'setImmediate', 'URL', 'TextEncoder',
].map((name) => [name, 'readonly']));

module.exports = [
  {
    files: ['**/*.js'],
    ...js.configs.recommended,
  },
  {
    files: ['**/host/qt/page/*.js'],
    languageOptions: { ecmaVersion: 2020, sourceType: 'script', globals: pageGlobals },
    rules: {
      // Each function of a page script is strict: no function a page hands in may climb
      // to it through `caller`.
      strict: ['error', 'function'],
      'no-implicit-globals': 'error',
      // Each file is one function expression that the host calls: as a statement it is
      // an unused expression by design.
      'no-unused-expressions': 'off',
    },
  },
  {
    files: ['**/tests/page/*.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'commonjs', globals: nodeGlobals },
    rules: { strict: ['error', 'global'] },
  },
];
