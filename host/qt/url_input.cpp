/*
 * Sorts the text by whether it starts with a scheme: with one it is parsed as it stands, without
 * one QUrl::fromUserInput() completes it.
 */
#include "url_input.h"

#include <QtCore/QRegularExpression>

namespace url_input {

QUrl parse(const QString& text, QString& error) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        error = QStringLiteral("the URL is empty");
        return QUrl();
    }
    // "scheme://..." or one of the schemes that have no authority.
    static const QRegularExpression withScheme(
        QStringLiteral("^(?:[A-Za-z][A-Za-z0-9+.-]*://|(?:javascript|data|about|blob|mailto):)"),
        QRegularExpression::CaseInsensitiveOption);
    // "localhost:8080" lands here too: no slashes follow its colon, so "localhost" is not taken
    // for a scheme.
    if (!withScheme.match(trimmed).hasMatch()) {
        QUrl url = QUrl::fromUserInput(trimmed);
        if (!url.isValid()) {
            error = QStringLiteral("not a URL: %1").arg(url.errorString());
        }
        return url;
    }
    QUrl url(trimmed, QUrl::TolerantMode);
    if (!url.isValid()) {
        error = QStringLiteral("malformed URL: %1").arg(url.errorString());
        return QUrl();
    }
    const QString scheme = url.scheme().toLower();
    if ((scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
         scheme == QLatin1String("ftp") || scheme == QLatin1String("ws") ||
         scheme == QLatin1String("wss")) &&
        url.host().isEmpty()) {
        error = QStringLiteral("malformed URL: a %1 URL needs a host").arg(scheme);
        return QUrl();
    }
    return url;
}

}  // namespace url_input
