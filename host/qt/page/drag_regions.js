// Drag regions of a window: a press of the main button on an element marked with the
// attribute data-vyn-drag-region, or on anything inside one, has the host move the window
// with the pointer (the window manager's own move); a double click there maximizes or
// restores it. Controls inside a region keep their clicks: links, buttons, form fields,
// editable text, and any element marked data-vyn-drag-region="false" with what it holds.
// The host calls this function in the relay's script world, which no page script reaches,
// with {"prefix": s}: what starts the console lines the host takes from it.
(function (config) {
  'use strict';
  var log = console.log.bind(console);
  var controls = 'a[href], button, input, select, textarea, label, summary, option, ' +
    '[contenteditable]:not([contenteditable="false"]), [role="button"]';

  // Whether a press on `target` is one on a region; the closest mark decides.
  function inRegion(target) {
    for (var node = target; node && node.nodeType === 1; node = node.parentElement) {
      var mark = node.getAttribute('data-vyn-drag-region');
      if (mark === 'false') { return false; }
      if (mark !== null) { return true; }
      if (node.matches(controls)) { return false; }
    }
    return false;
  }

  // A second press on a region soon after the first, at about the same place, is a double
  // click. The engine's own count (event.detail) cannot tell: the first press hands the
  // pointer to the window manager's move, so the page never sees its release.
  var doubleClickMs = 500, doubleClickPx = 4;
  var last = null;
  function isSecondPress(event) {
    var second = last !== null && event.timeStamp - last.time < doubleClickMs &&
      Math.abs(event.screenX - last.x) <= doubleClickPx &&
      Math.abs(event.screenY - last.y) <= doubleClickPx;
    last = second ? null : { time: event.timeStamp, x: event.screenX, y: event.screenY };
    return second;
  }

  window.addEventListener('mousedown', function (event) {
    // A press a page script made up (not trusted) moves nothing.
    if (event.button !== 0 || !event.isTrusted || !inRegion(event.target)) { return; }
    event.preventDefault();  // no text selection starts from a region
    log(config.prefix + (isSecondPress(event) ? 'maximize' : 'move'));
  }, true);
  return inRegion;
})
