#include "page_script_file.h"

#include <QtCore/QFile>
#include <QtCore/QJsonDocument>

namespace window_scripts {

QString call(const QString& name, const QJsonObject& config) {
    QFile file(QStringLiteral(":/page/") + name);
    if (!file.open(QIODevice::ReadOnly)) {
        // Only a host built without the file gets here.
        qFatal("the page script %s is not in the host", qPrintable(name));
    }
    return QString::fromUtf8(file.readAll()) + QLatin1Char('(') +
           QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact)) +
           QStringLiteral(");");
}

}  // namespace window_scripts
