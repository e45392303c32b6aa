#include "page_console.h"

#include "page_scripts.h"

namespace {

// The host's one GUI thread reads and sets it.
int threshold = PageConsole::Warning;

constexpr const char* kLevelNames[] = {"info", "warning", "error", "off"};

// A page may write any amount; an event carries the start of it.
constexpr qsizetype kMaxMessageChars = 16384;
constexpr qsizetype kMaxSourceChars = 2048;

// The bounds of the gate in every document: a period's messages and their text. A page
// logging in a loop would otherwise send the host hundreds of thousands a second.
constexpr int kGateMost = 1000;
constexpr int kGateChars = 1 << 20;
// What the host takes from one window in a period, frames and uncaught errors included.
constexpr qint64 kWindowMost = 3 * kGateMost;
const QString kDroppedNote = QStringLiteral("\x01vyn\x01console-dropped:");
// The gate's marks of a message's place: at the start of its first argument, or as an
// argument of its own (then the engine writes a space after it).
const QString kPlace = QStringLiteral("\x01vyn\x01at\x01");
const QString kPlaceApart = QStringLiteral("\x01vyn\x01As\x01");
// The engine's name of the gate's script, the place of what the gate writes itself.
const QString kGateSource = QStringLiteral("userscript:vyn-console-gate");

QString cut(const QString& text, qsizetype limit) {
    return text.size() > limit ? text.left(limit) + QStringLiteral("...") : text;
}

}  // namespace

PageConsole::PageConsole(HostRequests& requests) {
    requests.add(protocol::HostOp::Console,
                 [](HostRequest& request, const HostRequests::Reply& reply) {
                     QString name;
                     if (!request.optionalText("level", name)) {
                         return HostRequests::refuse(reply, request.error());
                     }
                     if (request.has("level")) {
                         int level = -1;
                         for (int i = Info; i <= Off; ++i) {
                             if (name == QLatin1String(kLevelNames[i])) {
                                 level = i;
                             }
                         }
                         if (level < 0) {
                             request.fail(QStringLiteral("console: member \"level\" must be "
                                                         "\"info\", \"warning\", \"error\" or "
                                                         "\"off\", not \"%1\"")
                                              .arg(name));
                             return HostRequests::refuse(reply, request.error());
                         }
                         threshold = level;
                     }
                     HostRequests::answer(reply, QJsonObject{{"level", levelName(threshold)}});
                 });
}

bool PageConsole::reports(int level) {
    return level >= threshold;
}

const char* PageConsole::levelName(int level) {
    return level >= Info && level <= Off ? kLevelNames[level] : "error";
}

QJsonObject PageConsole::event(int level, const QString& message, const QString& source, int line) {
    return QJsonObject{{"level", levelName(level)},
                       {"message", cut(message, kMaxMessageChars)},
                       {"source", cut(source, kMaxSourceChars)},
                       {"line", line}};
}

QString PageConsole::gateScript() {
    return page_scripts::call(QStringLiteral("console_gate.js"),
                              QJsonObject{{"most", kGateMost},
                                          {"chars", kGateChars},
                                          {"period", kPeriodMs},
                                          {"note", kDroppedNote},
                                          {"place", kPlace},
                                          {"placeApart", kPlaceApart}});
}

void PageConsole::takePlace(QString& message, QString& source, int& line) {
    const bool apart = message.startsWith(kPlaceApart);
    if (!apart && !message.startsWith(kPlace)) {
        if (source == kGateSource) {
            source.clear();
            line = 0;
        }
        return;
    }
    const qsizetype from = kPlace.size();
    const qsizetype sourceEnd = message.indexOf(QLatin1Char('\x01'), from);
    const qsizetype lineEnd =
        sourceEnd < 0 ? -1 : message.indexOf(QLatin1Char('\x01'), sourceEnd + 1);
    if (lineEnd < 0) {
        return;  // not the gate's: left as the page wrote it
    }
    source = message.mid(from, sourceEnd - from);
    source.replace(QLatin1Char('\x02'), QLatin1Char('%'));
    line = message.mid(sourceEnd + 1, lineEnd - sourceEnd - 1).toInt();
    message.remove(0, lineEnd + 1);
    if (apart && message.startsWith(QLatin1Char(' '))) {
        message.remove(0, 1);
    }
}

bool PageConsole::droppedNote(const QString& message, qint64& dropped) {
    if (!message.startsWith(kDroppedNote)) {
        return false;
    }
    bool ok = false;
    dropped = message.mid(kDroppedNote.size()).toLongLong(&ok);
    return ok && dropped > 0;
}

QJsonObject PageConsole::droppedEvent(qint64 dropped) {
    return QJsonObject{
        {"level", levelName(Warning)},
        {"message", QStringLiteral("%1 console messages of the page were dropped: it wrote them "
                                   "faster than the host takes them")
                        .arg(dropped)},
        {"source", ""},
        {"line", 0},
        {"dropped", dropped}};
}

bool ConsoleBudget::admit(qint64 nowMs, qint64& dropped) {
    dropped = 0;
    if (start_ < 0 || nowMs - start_ >= PageConsole::kPeriodMs || nowMs < start_) {
        dropped = takeDropped();
        start_ = nowMs;
        taken_ = 0;
    }
    if (taken_ < kWindowMost) {
        ++taken_;
        return true;
    }
    ++dropped_;
    return false;
}

qint64 ConsoleBudget::takeDropped() {
    const qint64 dropped = dropped_;
    dropped_ = 0;
    return dropped;
}
