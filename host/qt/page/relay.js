// The relay between the page's bridge and the host, run in a script world of its own of
// every main frame when its document is created, before the bridge.
//
// The host calls this function with its configuration:
//   secret     the context's secret, which marks the texts of the relay to the host
//   event      the name of the window events by which the bridge hands texts over
//   most       the most texts that may wait for the host before it acknowledges them
//   mostChars  the most UTF-16 units those texts may hold
//   ack        the name of the window function by which the host acknowledges texts
//
// Its world's objects no page script can reach or replace (not even an opener that
// prepared the window before this document): the secret stays here. The first relay of a
// window takes each text and ends the event's way, so that a text is written once and no
// page listener sees it.
(function (config) {
  'use strict';
  var log = console.log.bind(console);
  var where = window.location;
  var uncurry = function (f) { return Function.prototype.call.bind(f); };
  var stop = uncurry(Event.prototype.stopImmediatePropagation);
  var refuse = uncurry(Event.prototype.preventDefault);
  var waiting = 0, waitingChars = 0;
  var most = config.most, mostChars = config.mostChars;
  var detail = Function.prototype.call.bind(
    Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get);
  var head = '\u0001vyn\u0001';
  var own = head + config.secret + ':';
  window.addEventListener(config.event, function (event) {
    stop(event);
    var text = detail(event);
    if (typeof text !== 'string') { return; }
    var result = text.lastIndexOf('result:', 0) === 0;
    // Results of the program's own script calls get twice the room.
    var share = result ? 2 : 1;
    if (waiting > 0 && (waiting >= share * most ||
        waitingChars + text.length > share * mostChars)) {
      refuse(event);
      return;
    }
    waiting += 1;
    waitingChars += text.length;
    if (result) { log(head + text.slice(7)); return; }
    // A post or a call goes on with the origin and address of the document, as
    // this world sees them: the page can neither choose nor change them.
    // Neither holds a space or a line break, so the first of each ends them.
    var colon = text.indexOf(':');
    log(own + text.slice(0, colon + 1) + where.origin + ' ' + where.href + '\n' +
      text.slice(colon + 1));
  }, true);
  window[config.ack] = function (count, chars) {
    waiting = Math.max(0, waiting - count);
    waitingChars = Math.max(0, waitingChars - chars);
  };
})
