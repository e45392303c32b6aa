// fetch() for the URLs of the host's scheme, run in the page's own world of every main
// frame when its document is created. The host calls this function with no argument.
//
// The engine's fetch() does not reach a custom scheme, while XMLHttpRequest does, byte
// ranges included. In documents of the host's scheme, fetch() of the scheme's own URLs
// is therefore carried by XMLHttpRequest; every other URL goes to the engine's fetch.
(function () {
  'use strict';
  if (window.location.protocol !== 'vyn:' || typeof window.fetch !== 'function') {
    return;
  }
  var engineFetch = window.fetch;
  var RequestType = Request, ResponseType = Response, HeadersType = Headers;
  var Xhr = XMLHttpRequest, PromiseType = Promise, UrlType = URL;
  var define = Object.defineProperty;
  var carried = function (input, init) {
    var request;
    try { request = new RequestType(input, init); }
    catch (e) { return PromiseType.reject(e); }
    if (new UrlType(request.url).protocol !== 'vyn:') {
      return engineFetch.call(window, input, init);
    }
    return request.arrayBuffer().then(function (body) {
      return new PromiseType(function (resolve, reject) {
        var xhr = new Xhr();
        xhr.open(request.method, request.url);
        xhr.responseType = 'arraybuffer';
        request.headers.forEach(function (value, name) {
          xhr.setRequestHeader(name, value); });
        xhr.onload = function () {
          var headers = new HeadersType();
          xhr.getAllResponseHeaders().split('\r\n').forEach(function (line) {
            var at = line.indexOf(':');
            if (at > 0) { headers.append(line.slice(0, at), line.slice(at + 1).trim()); }
          });
          var empty = request.method === 'HEAD' || xhr.status === 204;
          var response = new ResponseType(empty ? null : xhr.response,
            { status: xhr.status, statusText: xhr.statusText, headers: headers });
          define(response, 'url', { value: request.url });
          resolve(response);
        };
        var failed = function () { reject(new TypeError('Failed to fetch')); };
        xhr.onerror = failed;
        xhr.onabort = function () {
          reject(new DOMException('The operation was aborted.', 'AbortError')); };
        if (request.signal) {
          if (request.signal.aborted) { xhr.onabort(); return; }
          request.signal.addEventListener('abort', function () { xhr.abort(); });
        }
        xhr.send(body.byteLength > 0 ? body : null);
      });
    });
  };
  define(window, 'fetch', { value: function fetch(input, init) {
    return carried(input, init); }, writable: true, configurable: true });
})
