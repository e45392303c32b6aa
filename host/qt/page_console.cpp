#include "page_console.h"

namespace {

// The host's one GUI thread reads and sets it.
int threshold = PageConsole::Warning;

constexpr const char* kLevelNames[] = {"info", "warning", "error", "off"};

// A page may write any amount; an event carries the start of it.
constexpr qsizetype kMaxMessageChars = 16384;
constexpr qsizetype kMaxSourceChars = 2048;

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
