// The wrapper of the program's script calls in the expression form, run in the page's own
// world. The host calls this function with two arguments:
//   config  {key}: the window's script key, which marks a promise's later outcome
//   run     a function that returns the value of the program's source as an expression
// The host writes the source between line breaks, `function () { return (\nSOURCE\n); }`,
// so that a trailing line comment cannot swallow the closing parenthesis. It is a function
// of its own, outside this strict one, so that it runs as the page's scripts do; this one
// is strict, so that nothing the source or its value calls can reach it (and the key in
// its text) through `caller`.
//
// The answer is one text: "o" and the value's JSON text, "e" and the exception's message,
// or "p" (the bridge's channel) / "P" (the console's) and the call's number when the value
// is a promise, whose outcome then comes as "KEY:result:NUMBER:" and an answer of the
// first two kinds. The bridge evaluates with what it took before the page ran and sends a
// promise's outcome through its relay; a document without the bridge (a new window's
// first empty page) gets it through its console, after which the window takes a new key.
(function (config, run) {
  'use strict';
  var key = config.key;
  var bridge = window.vyn;
  if (bridge !== undefined && bridge !== null &&
      typeof bridge._evaluate === 'function') {
    return bridge._evaluate(run, key);
  }
  var describe = function (e) {
    try { return 'e' + String(e); } catch { return 'eexception'; } };
  var encode = function (value) {
    var json = JSON.stringify(value);
    return 'o' + (json === undefined ? 'null' : json); };
  var value, then;
  try {
    value = run();
    then = value !== null && (typeof value === 'object' ||
      typeof value === 'function') ? value.then : undefined;
  } catch (e) { return describe(e); }
  if (typeof then !== 'function') {
    try { return encode(value); } catch (e) { return describe(e); }
  }
  var write = console.log.bind(console);
  var id = String(Math.floor(Math.random() * 9007199254740991));
  var send = function (text) {
    write('\u0001vyn\u0001' + key + ':result:' + id + ':' + text); };
  try {
    then.call(value, function (settled) {
      var text;
      try { text = encode(settled); } catch (e) { text = describe(e); }
      send(text);
    }, function (reason) { send(describe(reason)); });
  } catch (e) { return describe(e); }
  return 'P' + id;
})
