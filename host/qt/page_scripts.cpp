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
    return QString::fromUtf8(file.readAll());
}

QString configText(const QJsonObject& config) {
    return QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact));
}

QString call(const QString& name, const QJsonObject& config) {
    return source(name) + QLatin1Char('(') + (config.isEmpty() ? QString() : configText(config)) +
           QStringLiteral(");");
}

}  // namespace page_scripts
