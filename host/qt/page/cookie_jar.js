// document.cookie for documents of the host's own scheme (vyn://page, vyn://app-N), run in
// the page's own world of every main frame when its document is created. The engine keeps
// cookies only for the schemes it knows, so there document.cookie would read "" and keep
// nothing. Here the cookies of such an origin are kept in that origin's localStorage under
// one key (config.key): they last as long as what the page stores there, so a context
// with a storage folder keeps them across runs, and an off-the-record one drops them with
// the run. A cookie without an expiry ends with the host's run (config.run names it), as
// a session cookie ends with a browser's. The host calls this function with {key, run}.
(function (config) {
  'use strict';
  if (window.location.protocol !== 'vyn:') { return; }
  var storage;
  try { storage = window.localStorage; } catch { return; }
  if (!storage) { return; }
  // Taken before the page's scripts run: a page that replaces them changes nothing here.
  var getItem = Storage.prototype.getItem, setItem = Storage.prototype.setItem;
  var removeItem = Storage.prototype.removeItem;
  var parse = JSON.parse, stringify = JSON.stringify, now = Date.now, parseDate = Date.parse;
  var call = Function.prototype.call.bind(Function.prototype.call);
  var location = window.location;

  // The cookies that still live, oldest first: {name, value, path, expires (ms or null),
  // run (the host's run of a session cookie)}.
  function load() {
    var list;
    try { list = parse(call(getItem, storage, config.key) || '[]'); } catch { list = []; }
    if (!Array.isArray(list)) { return []; }
    var t = now();
    return list.filter(function (c) {
      return c && typeof c.name === 'string' && typeof c.value === 'string' &&
        typeof c.path === 'string' &&
        (c.expires === null ? c.run === config.run : c.expires > t);
    });
  }

  function save(list) {
    try {
      if (list.length === 0) { call(removeItem, storage, config.key); } else {
        call(setItem, storage, config.key, stringify(list));
      }
    } catch { /* storage full or refused: the cookie is not kept, as a browser may */ }
  }

  // The path a cookie without one gets: the document's directory.
  function defaultPath() {
    var path = location.pathname;
    var slash = path.lastIndexOf('/');
    return slash <= 0 ? '/' : path.slice(0, slash);
  }

  function pathMatches(cookiePath, path) {
    if (path === cookiePath) { return true; }
    if (path.indexOf(cookiePath) !== 0) { return false; }
    return cookiePath.charAt(cookiePath.length - 1) === '/' ||
      path.charAt(cookiePath.length) === '/';
  }

  // One "name=value; Path=/; Max-Age=60" as a cookie; null for a text that is none.
  function read(text) {
    var parts = String(text).split(';');
    var pair = parts[0];
    var equals = pair.indexOf('=');
    var name = (equals < 0 ? '' : pair.slice(0, equals)).trim();
    var value = (equals < 0 ? pair : pair.slice(equals + 1)).trim();
    if (name === '' && value === '') { return null; }
    var cookie = { name: name, value: value, path: defaultPath(), expires: null, run: config.run };
    var maxAge = null;
    for (var i = 1; i < parts.length; i++) {
      var at = parts[i].indexOf('=');
      var key = (at < 0 ? parts[i] : parts[i].slice(0, at)).trim().toLowerCase();
      var arg = at < 0 ? '' : parts[i].slice(at + 1).trim();
      if (key === 'path' && arg.charAt(0) === '/') {
        cookie.path = arg;
      } else if (key === 'max-age' && /^-?\d+$/.test(arg)) {
        maxAge = Number(arg);
      } else if (key === 'expires') {
        var when = parseDate(arg);
        if (when === when) { cookie.expires = when; }
      }
    }
    if (maxAge !== null) { cookie.expires = now() + maxAge * 1000; }
    if (cookie.expires !== null) { cookie.run = null; }
    return cookie;
  }

  Object.defineProperty(Document.prototype, 'cookie', {
    configurable: true,
    enumerable: true,
    get: function () {
      var path = location.pathname;
      return load().filter(function (c) { return pathMatches(c.path, path); })
        .sort(function (a, b) { return b.path.length - a.path.length; })
        .map(function (c) { return c.name === '' ? c.value : c.name + '=' + c.value; })
        .join('; ');
    },
    set: function (text) {
      var cookie = read(text);
      if (cookie === null) { return; }
      var list = load().filter(function (c) {
        return c.name !== cookie.name || c.path !== cookie.path;
      });
      if (cookie.expires === null || cookie.expires > now()) { list.push(cookie); }
      save(list);
    }
  });
})
