// Turns text selection off in a document: a style sheet of the script world the page's own
// scripts do not reach, added once. The host calls this function with no argument.
(function () {
  'use strict';
  if (document.getElementById('vyn-no-select')) { return; }
  var s = document.createElement('style');
  s.id = 'vyn-no-select';
  s.textContent = '*, *::before, *::after { -webkit-user-select: none !important;' +
    ' user-select: none !important; }';
  (document.head || document.documentElement).appendChild(s);
})
