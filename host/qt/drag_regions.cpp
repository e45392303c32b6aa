#include "drag_regions.h"

#include <QtCore/QJsonObject>
#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <QtWidgets/QWidget>

#include "log.h"
#include "page_scripts.h"

namespace drag_regions {

namespace {

QString prefix(const QString& secret) {
    return QStringLiteral("\x01vyn\x01") + secret + QStringLiteral(":drag:");
}

}  // namespace

QString script(const QString& secret) {
    return page_scripts::call(QStringLiteral("drag_regions.js"),
                              QJsonObject{{"prefix", prefix(secret)}});
}

bool take(QWidget& window, const QString& secret, const QString& text, bool trusted) {
    const QString head = prefix(secret);
    if (!text.startsWith(head)) {
        return false;
    }
    if (!trusted) {
        logMessage(kLogDebug, "a drag region of a page whose origin is not trusted\n");
        return true;
    }
    const QStringView request = QStringView(text).mid(head.size());
    if (request == QLatin1String("maximize")) {
        if (window.isMaximized()) {
            window.showNormal();
        } else {
            window.showMaximized();
        }
    } else if (request == QLatin1String("move")) {
        // The window manager moves the window while the button stays down; a request that
        // comes after the release (a slow page) would start a move nobody holds.
        QWindow* handle = window.windowHandle();
        if (handle != nullptr && (QGuiApplication::mouseButtons() & Qt::LeftButton) &&
            !handle->startSystemMove()) {
            logMessage(kLogDebug, "the window manager does not move windows for programs\n");
        }
    }
    return true;
}

}  // namespace drag_regions
