// Holds a page's console to the host's pace, run in the page's own world of every document
// (frames included) when it is created, before any script of the document.
//
// The host calls this function with its configuration:
//   most     the most console messages a document may write in one period
//   chars    the most characters of text those messages may hold
//   period   the period, in milliseconds
//   note     the start of the note that tells how many messages were dropped
//
// Every message the engine carries costs the host its work, whatever the host then makes
// of it: a page that logs in a loop would otherwise hold the host's one thread and every
// window's commands behind it. Past the bounds of a period, messages are dropped here and
// counted, and one note at the end of the period says how many. The gate needs nothing
// from the host, so that no page can open it for itself.
(function (config) {
  'use strict';
  var target = console;
  var apply = Reflect.apply;
  var now = Date.now;
  var later = setTimeout;
  var warn = target.warn;
  var most = config.most, mostChars = config.chars, period = config.period;
  var start = now(), written = 0, writtenChars = 0, dropped = 0, noting = false;
  var note = function () {
    noting = false;
    if (dropped > 0) {
      var count = dropped;
      dropped = 0;
      apply(warn, target, [config.note + count]);
    }
  };
  // Whether a message of `args` may go out; counted either way.
  var admit = function (args) {
    var t = now();
    if (t - start >= period || t < start) {
      start = t;
      written = 0;
      writtenChars = 0;
    }
    var chars = 0;
    for (var i = 0; i < args.length; i++) {
      chars += typeof args[i] === 'string' ? args[i].length : 1;
    }
    if (written < most && writtenChars + chars <= mostChars) {
      written += 1;
      writtenChars += chars;
      return true;
    }
    dropped += 1;
    if (!noting) {
      noting = true;
      apply(later, window, [note, period]);
    }
    return false;
  };
  var gate = function (original, writes) {
    return function () {
      if (writes(arguments) && !admit(arguments)) { return undefined; }
      return apply(original, target, arguments);
    };
  };
  var always = function () { return true; };
  var names = ['log', 'info', 'warn', 'error', 'debug', 'trace', 'dir', 'dirxml', 'table',
    'count'];
  for (var i = 0; i < names.length; i++) {
    if (typeof target[names[i]] === 'function') {
      target[names[i]] = gate(target[names[i]], always);
    }
  }
  if (typeof target.assert === 'function') {
    // An assertion writes only when it fails.
    target.assert = gate(target.assert, function (args) { return !args[0]; });
  }
})
