#include "bridge.h"

#include <QtCore/QJsonObject>
#include <QtCore/QRandomGenerator>

#include "page_scripts.h"

namespace bridge {

namespace {

QString eventName() {
    return QStringLiteral("vyn-bridge");
}

QString ackName() {
    return QStringLiteral("vynRelayAck");
}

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

QString source() {
    return page_scripts::call(QStringLiteral("bridge.js"),
                              QJsonObject{{"limit", kMaxPageText}, {"event", eventName()}});
}

QString relaySource(const QString& secret) {
    return page_scripts::call(QStringLiteral("relay.js"),
                              QJsonObject{{"secret", secret},
                                          {"event", eventName()},
                                          {"most", kMaxWaitingTexts},
                                          {"mostChars", kMaxWaitingChars},
                                          {"ack", ackName()}});
}

QString ackScript(int count, qsizetype chars) {
    return QStringLiteral("window.%1 && window.%1(%2, %3)").arg(ackName()).arg(count).arg(chars);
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

bool splitRelayed(const QString& body, Relayed& out) {
    const qsizetype lineEnd = body.indexOf(QLatin1Char('\n'));
    const qsizetype space = lineEnd < 0 ? -1 : body.indexOf(QLatin1Char(' '));
    if (space < 0 || space > lineEnd) {
        return false;
    }
    out.origin = body.left(space);
    out.url = body.mid(space + 1, lineEnd - space - 1);
    out.text = body.mid(lineEnd + 1);
    return true;
}

}  // namespace bridge
