// The page bridge `window.vyn`, run in the page's own world of every main frame when its
// document is created, before any script of the document.
//
// The host calls this function with its configuration:
//   limit  the most bytes of JSON text a post's message or a call may take
//   event  the name of the window events that carry texts to the relay
//
// Strict mode, so that no function the page hands in can climb to the bridge's own
// functions through `caller`. Everything the bridge uses is taken before any script of
// the document runs, and only own properties of the page's values are read, so that
// a page that replaces prototypes' members later changes nothing here. The bridge
// knows no secret: it hands its texts to the relay as events on the window. Call
// numbers start at a random point of each document, so that a late reply to an
// earlier document's call finds no call of its number.
(function (config) {
  'use strict';
  if (window.vyn) { return; }
  var bind = Function.prototype.bind;
  var call = Function.prototype.call;
  var uncurry = function (f) { return bind.call(call, f); };
  var apply = Reflect.apply;
  var target = window;
  var dispatch = uncurry(EventTarget.prototype.dispatchEvent);
  var EventType = CustomEvent;
  var stringify = JSON.stringify;
  var toText = String;
  var ErrorType = Error;
  var RangeErrorType = RangeError;
  var PromiseType = Promise;
  var nativeThen = Promise.prototype.then;
  var slice = uncurry(Array.prototype.slice);
  var define = Object.defineProperty;
  var create = Object.create;
  var freeze = Object.freeze;
  var protoOf = Object.getPrototypeOf;
  var ownDescriptor = Object.getOwnPropertyDescriptor;
  var hasOwn = uncurry(Object.prototype.hasOwnProperty);
  var plainProtos = [Object.prototype, Function.prototype, Array.prototype];
  var isPlainProto = function (p) {
    return p === plainProtos[0] || p === plainProtos[1] || p === plainProtos[2]; };
  var encoder = new TextEncoder();
  var surrogates = /[\uD800-\uDFFF]/;
  define(surrogates, 'exec', { value: RegExp.prototype.exec });
  var hasSurrogate = uncurry(RegExp.prototype.test);
  var encode = uncurry(TextEncoder.prototype.encode);
  var byteLength = uncurry(ownDescriptor(protoOf(Uint8Array.prototype),
    'byteLength').get);
  var limit = config.limit;
  var eventName = config.event;
  var size = function (json) {
    if (json.length > limit) { return limit + 1; }
    if (json.length * 3 <= limit) { return json.length; }
    return byteLength(encode(encoder, json));
  };
  // False when the relay refused the text: too much waits for the host.
  // One event carries every text, and lets go of it as soon as it was
  // handed on: an event made per text would keep its text alive until the
  // engine collects the event, which under a flood of posts grows the page's
  // heap by hundreds of MiB between collections. A text sent while the event
  // is on its way (from a page listener, where no relay stops the event)
  // gets an event of its own.
  var initCustom = uncurry(CustomEvent.prototype.initCustomEvent);
  var carrier = new EventType(eventName);
  var carrying = false;
  var send = function (text) {
    if (carrying) {
      var init = create(null);
      init.detail = text;
      init.cancelable = true;
      return dispatch(target, new EventType(eventName, init));
    }
    carrying = true;
    try {
      initCustom(carrier, eventName, false, true, text);
      return dispatch(target, carrier);
    } finally {
      initCustom(carrier, eventName, false, true, null);
      carrying = false;
    }
  };
  var pending = create(null);
  var next = Math.floor(Math.random() * 1072693248) + 1048576;
  var settle = function (id, ok, value) {
    var entry = pending[id];
    if (entry === undefined) { return; }
    delete pending[id];
    apply(ok ? entry.resolve : entry.reject, undefined, [value]);
  };
  // The answers of the program's script calls: "o" and the value's JSON
  // text, "s" and the value itself for a string without surrogates (the
  // host writes its JSON text, which costs the page nothing), "e" and the
  // exception's text, "p" and the evaluation's number for a promise, whose
  // outcome comes later through the relay under that number. A string with
  // surrogates goes as JSON text, since the engine's copy of a lone one is
  // not that surrogate.
  var describe = function (e) {
    try { return 'e' + toText(e); } catch { return 'eexception'; } };
  var answer = function (value) {
    var json = stringify(value);
    return 'o' + (json === undefined ? 'null' : json); };
  var evaluations = Math.floor(Math.random() * 1072693248) + 1048576;
  // The `then` of a promise-like value: only one of the value itself or of a
  // prototype of its own kind, never one planted on a built-in prototype.
  var thenOf = function (value) {
    if (value === null || (typeof value !== 'object' &&
        typeof value !== 'function')) { return undefined; }
    for (var p = value; p !== null && !isPlainProto(p); p = protoOf(p)) {
      var d = ownDescriptor(p, 'then');
      if (d !== undefined) {
        return hasOwn(d, 'value') ? d.value :
          (typeof d.get === 'function' ? apply(d.get, value, []) : undefined);
      }
    }
    return undefined;
  };
  var evaluate = function (run, key) {
    var value, then;
    try { value = run(); then = thenOf(value); } catch (e) { return describe(e); }
    if (typeof then !== 'function') {
      if (typeof value === 'string' && !hasSurrogate(surrogates, value)) {
        return 's' + value; }
      try { return answer(value); } catch (e) { return describe(e); }
    }
    var id = toText(evaluations++);
    var report = function (text) {
      send('result:' + key + ':result:' + id + ':' + text); };
    var fulfilled = function (settled) {
      var text;
      try { text = answer(settled); } catch (e) { text = describe(e); }
      report(text);
    };
    var rejected = function (reason) { report(describe(reason)); };
    try {
      if (then === nativeThen) { apply(nativeThen, value, [fulfilled, rejected]); }
      else { apply(then, value, [fulfilled, rejected]); }
    } catch (e) { return describe(e); }
    return 'p' + id;
  };
  var bridge = {
    post: function (text) {
      var body = toText(text);
      // A UTF-16 unit takes at most 6 bytes of JSON text (an escape): a short
      // text is known to fit without encoding it.
      if (body.length > limit || (body.length * 6 + 2 > limit &&
          size(stringify(body)) > limit)) {
        throw new RangeErrorType('vyn.post: the message is larger than ' + limit +
          ' bytes of JSON text');
      }
      return send('post:' + body);
    },
    call: function (name) {
      var args = slice(arguments, 1);
      return new PromiseType(function (resolve, reject) {
        var id = next++;
        var text;
        try {
          text = '{"id":' + id + ',"name":' + stringify(toText(name)) +
            ',"args":' + stringify(args) + '}';
        } catch (e) { reject(e); return; }
        if (size(text) > limit) {
          reject(new RangeErrorType('vyn.call: the call is larger than ' + limit +
            ' bytes of JSON text'));
          return;
        }
        var entry = create(null);
        entry.resolve = resolve;
        entry.reject = reject;
        pending[id] = entry;
        if (!send('call:' + text)) {
          delete pending[id];
          reject(new ErrorType('vyn.call: the host is busy with earlier messages;' +
            ' try again later'));
        }
      });
    },
    reply: function (id, value) { settle(id, true, value); },
    fail: function (id, message) {
      settle(id, false, new ErrorType(toText(message))); }
  };
  define(bridge, '_evaluate', { value: evaluate });
  target.addEventListener('pagehide', function () {
    for (var id in pending) {
      settle(id, false, new ErrorType('the page was left before the call was ' +
        'answered'));
    }
  });
  define(target, 'vyn', { value: freeze(bridge), writable: false,
    configurable: false, enumerable: false });
})
