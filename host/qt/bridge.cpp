#include "bridge.h"

#include <QtCore/QRandomGenerator>

namespace bridge {

namespace {

const QString& prefix() {
    static const QString text = QStringLiteral("\x01vyn\x01");
    return text;
}

}  // namespace

QString newToken() {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    QString token;
    for (quint32 word : words) {
        token += QStringLiteral("%1").arg(word, 8, 16, QLatin1Char('0'));
    }
    return token;
}

QString source(const QString& secret) {
    // Strict mode, so that no function the page hands in can climb to the bridge's own
    // functions through `caller`. Everything the bridge uses is taken before any page
    // script runs; the secret is a literal only of the outer function, whose source no
    // page script can reach. Call numbers start at a random point of each document, so a
    // late reply to an earlier document's call finds no call of its number. Posts and calls
    // name the document's origin and address (its Location cannot be replaced by a page),
    // by which the host decides whether the document may use the bridge at all.
    return QStringLiteral(
               "(function () {"
               "  'use strict';"
               "  if (window.vyn) { return; }"
               "  var log = console.log.bind(console);"
               "  var stringify = JSON.stringify;"
               "  var toText = String;"
               "  var ErrorType = Error;"
               "  var PromiseType = Promise;"
               "  var slice = Function.prototype.call.bind(Array.prototype.slice);"
               "  var define = Object.defineProperty;"
               "  var where = window.location;"
               "  var origin = toText(where.origin);"
               "  var head = '\\u0001vyn\\u0001';"
               "  var own = head + '%1:';"
               "  var pending = Object.create(null);"
               "  var next = Math.floor(Math.random() * 1072693248) + 1048576;"
               "  var settle = function (id, ok, value) {"
               "    var entry = pending[id];"
               "    if (entry === undefined) { return; }"
               "    delete pending[id];"
               "    if (ok) { entry.resolve(value); } else { entry.reject(value); }"
               "  };"
               "  var bridge = {"
               "    post: function (text) {"
               "      log(own + 'post:' + stringify({ origin: origin, url: toText(where.href),"
               "        text: toText(text) })); },"
               "    call: function (name) {"
               "      var args = slice(arguments, 1);"
               "      return new PromiseType(function (resolve, reject) {"
               "        var id = next++;"
               "        var text;"
               "        try { text = stringify({ id: id, name: toText(name), args: args,"
               "                               origin: origin, url: toText(where.href) }); }"
               "        catch (e) { reject(e); return; }"
               "        pending[id] = { resolve: resolve, reject: reject };"
               "        log(own + 'call:' + text);"
               "      });"
               "    },"
               "    reply: function (id, value) { settle(id, true, value); },"
               "    fail: function (id, message) {"
               "      settle(id, false, new ErrorType(toText(message))); }"
               "  };"
               "  define(bridge, '_result', { value: function (text) {"
               "    log(head + toText(text)); } });"
               "  window.addEventListener('pagehide', function () {"
               "    for (var id in pending) {"
               "      settle(id, false, new ErrorType('the page was left before the call was "
               "answered'));"
               "    }"
               "  });"
               "  define(window, 'vyn', { value: Object.freeze(bridge), writable: false,"
               "    configurable: false, enumerable: false });"
               "})();")
        .arg(secret);
}

std::optional<Message> parse(const QString& text, bool& malformed) {
    malformed = false;
    if (!text.startsWith(prefix())) {
        return std::nullopt;
    }
    qsizetype tokenEnd = text.indexOf(QLatin1Char(':'), prefix().size());
    qsizetype kindEnd = tokenEnd < 0 ? -1 : text.indexOf(QLatin1Char(':'), tokenEnd + 1);
    if (kindEnd < 0) {
        malformed = true;
        return std::nullopt;
    }
    Message message;
    message.token = text.mid(prefix().size(), tokenEnd - prefix().size());
    message.kind = text.mid(tokenEnd + 1, kindEnd - tokenEnd - 1);
    message.body = text.mid(kindEnd + 1);
    return message;
}

}  // namespace bridge
