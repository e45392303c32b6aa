#include "page_scripts.h"

#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QtGlobal>

namespace page_scripts {

QString source(const QString& name) {
    QFile file(QStringLiteral(":/page/") + name);
    if (!file.open(QIODevice::ReadOnly)) {
        // Only a host built without the file gets here: it could not serve a page.
        qFatal("the page script %s is not in the host", qPrintable(name));
    }
    // Comment lines stay in the files for their readers; the pages get empty lines in
    // their place, so that the engine has less to carry and hash, and line numbers hold.
    QByteArray text = file.readAll();
    QByteArray stripped;
    stripped.reserve(text.size());
    for (const QByteArray& line : text.split('\n')) {
        if (!line.trimmed().startsWith("//")) {
            stripped += line;
        }
        stripped += '\n';
    }
    stripped.chop(1);
    return QString::fromUtf8(stripped);
}

QString configText(const QJsonObject& config) {
    return QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact));
}

QString call(const QString& name, const QJsonObject& config) {
    return source(name) + QLatin1Char('(') + (config.isEmpty() ? QString() : configText(config)) +
           QStringLiteral(");");
}

}  // namespace page_scripts
