// The page bridge `window.vyn`: the script every main frame gets at document creation,
// and the console messages through which it reaches the host.
//
// A bridge message is a console message "\x01vyn\x01TOKEN:KIND:BODY". Messages from the
// page (kinds "post" and "call") carry the context's secret as TOKEN. The secret lives
// only in the relay, a script of an isolated world of each main frame, which writes what
// the page's bridge hands it; no page script, and no frame of another origin, can read
// it. A deferred call_js result (kind "result") carries the window's script key
// instead, known only to the host's own call scripts.
//
// A text from the page (a post's message, a call as JSON) is at most kMaxPageText bytes
// of JSON text; beyond it `post` throws and `call` rejects, and nothing is sent.
//
// The relay adds what the host decides trust by: the body of "post" and "call" reaches the
// host as "ORIGIN URL\nTEXT", the document's origin and address as the relay's world sees
// them (neither holds a space or a line break), then the page's text (a call as JSON).
#pragma once

#include <QtCore/QString>
#include <QtWebEngineCore/QWebEngineScript>
#include <optional>

namespace bridge {

// 128 random bits as 32 hexadecimal digits, from the system's secure source.
QString newToken();

constexpr int kMaxPageText = 4 << 20;

// The script world of the relay: no page script reaches its objects.
constexpr quint32 kRelayWorld = QWebEngineScript::ApplicationWorld;

// The texts (and their UTF-16 units) that the relay hands on before the host has taken
// them; beyond either, `post` returns false and `call` rejects, nothing being sent, until
// the host acknowledges what it took. Results of the program's script calls get twice as
// much. So a page that posts as fast as it can is held to the host's pace.
constexpr int kMaxWaitingTexts = 10000;
constexpr int kMaxWaitingChars = 8 << 20;

// The script, for the relay's world, that acknowledges `count` texts of `chars` units.
QString ackScript(int count, qsizetype chars);

// The bridge script, `window.vyn`, for the page's own world.
QString source();
// The relay script of a context whose secret is `secret`, for an isolated world.
QString relaySource(const QString& secret);

struct Message {
    QString token;
    QString kind;
    QString body;
};

// The parts of a relayed post or call body; false when it is not of that form.
struct Relayed {
    QString origin;
    QString url;
    QString text;
};
bool splitRelayed(const QString& body, Relayed& out);

// The parts of a bridge message; nothing when the text does not start like one.
// `malformed` is set for a text that starts like one but has no token and kind.
std::optional<Message> parse(const QString& text, bool& malformed);

}  // namespace bridge
