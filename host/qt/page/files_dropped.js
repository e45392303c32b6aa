// Tells the page of files dropped on it from outside, with their full paths: the host
// calls this function in the page's own world after the drop, with {"paths": [s], "x": n,
// "y": n} (the point in CSS pixels of the page), for documents of trusted origins only.
// The page listens with window.addEventListener('vyn-files-dropped', e => e.detail.paths).
(function (detail) {
  'use strict';
  window.dispatchEvent(new CustomEvent('vyn-files-dropped', { detail: detail }));
})
