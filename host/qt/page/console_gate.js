// Holds a page's console to the host's pace, run in the page's own world of every document
// (frames included) when it is created, before any script of the document.
//
// The host calls this function with its configuration:
//   most     the most console messages a document may write in one period
//   chars    the most characters of text those messages may hold
//   period   the period, in milliseconds
//   note     the start of the note that tells how many messages were dropped
//   place    the mark before the place a message was written from, as the first
//            argument's start; `placeApart` the same as an argument of its own
//
// Every message the engine carries costs the host its work, whatever the host then makes
// of it: a page that logs in a loop would otherwise hold the host's one thread and every
// window's commands behind it. Past the bounds of a period, messages are dropped here and
// counted, and one note at the end of the period says how many. The gate needs nothing
// from the host, so that no page can open it for itself.
//
// The engine takes a message's place from the function that writes it, which is now the
// gate's: a message that goes out carries the page's own place (the script and line that
// called) at its start, which the host takes off again. Texts that start with U+0001
// (the host's own protocol) are left as they are.
(function (config) {
  'use strict';
  var target = console;
  var apply = Reflect.apply;
  var now = Date.now;
  var later = setTimeout;
  var warn = target.warn;
  var ErrorType = Error;
  var captureStack = ErrorType.captureStackTrace;
  var define = Object.defineProperty;
  var ownDescriptor = Object.getOwnPropertyDescriptor;
  var slice = Function.prototype.call.bind(Array.prototype.slice);
  var replace = Function.prototype.call.bind(String.prototype.replace);
  var toText = String;
  var frames = function (error, sites) { return sites; };
  // Where the caller of `above` is: "SOURCE\u0001LINE\u0001" (a '%' in SOURCE written as
  // U+0002, so that it never reads as a format), or null when that cannot be told (a
  // page that fixed its own Error.prepareStackTrace, say).
  var locate = function (above) {
    if (typeof captureStack !== 'function') { return null; }
    var saved = ownDescriptor(ErrorType, 'prepareStackTrace');
    var holder = {}, sites = null, where = null;
    try {
      define(ErrorType, 'prepareStackTrace', { value: frames, writable: true, configurable: true });
      apply(captureStack, ErrorType, [holder, above]);
      sites = holder.stack;
    } catch { sites = null; }
    try {
      if (saved) { define(ErrorType, 'prepareStackTrace', saved); } else { delete ErrorType.prepareStackTrace; }
    } catch { /* the page's own, left as it is */ }
    try {
      if (sites && sites.length > 0) {
        where = replace(toText(sites[0].getScriptNameOrSourceURL() || ''), /%/g, '\u0002') +
          '\u0001' + toText(sites[0].getLineNumber() || 0) + '\u0001';
      }
    } catch { where = null; }
    return where;
  };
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
  var gate = function (original, writes, placed) {
    var gated = function () {
      if (writes(arguments) && !admit(arguments)) { return undefined; }
      var where = placed ? locate(gated) : null;
      if (where === null) { return apply(original, target, arguments); }
      var args = slice(arguments);
      if (typeof args[0] !== 'string') {
        args.unshift(config.placeApart + where);
      } else if (args[0].charAt(0) !== '\u0001') {
        args[0] = config.place + where + args[0];
      }
      return apply(original, target, args);
    };
    return gated;
  };
  var always = function () { return true; };
  // Those whose message is their arguments' text, which a place can start.
  var placed = ['log', 'info', 'warn', 'error', 'debug'];
  var names = placed.concat(['trace', 'dir', 'dirxml', 'table', 'count']);
  for (var i = 0; i < names.length; i++) {
    if (typeof target[names[i]] === 'function') {
      target[names[i]] = gate(target[names[i]], always, i < placed.length);
    }
  }
  if (typeof target.assert === 'function') {
    // An assertion writes only when it fails.
    target.assert = gate(target.assert, function (args) { return !args[0]; }, false);
  }
})
