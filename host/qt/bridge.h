// The page bridge `window.vyn`: the script every main frame gets at document creation,
// and the console messages through which it reaches the host.
//
// A bridge message is a console message "\x01vyn\x01TOKEN:KIND:BODY". Messages from the
// page (kinds "post" and "call") carry the context's secret as TOKEN; it lives only in
// the bridge's closure, so that a frame without the bridge (another origin's iframe)
// cannot produce them. A deferred call_js result (kind "result") carries the one-time
// key of its call instead, known only to that call's script. The bodies of "post" and
// "call" are JSON objects with the calling document's "origin" and "url".
#pragma once

#include <QtCore/QString>
#include <optional>

namespace bridge {

// 128 random bits as 32 hexadecimal digits, from the system's secure source.
QString newToken();

// The bridge script of a context whose secret is `secret`.
QString source(const QString& secret);

struct Message {
    QString token;
    QString kind;
    QString body;
};

// The parts of a bridge message; nothing when the text does not start like one.
// `malformed` is set for a text that starts like one but has no token and kind.
std::optional<Message> parse(const QString& text, bool& malformed);

}  // namespace bridge
