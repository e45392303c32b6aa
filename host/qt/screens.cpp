#include "screens.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>

namespace {

QJsonObject rect(const QRect& r) {
    return QJsonObject{{"x", r.x()}, {"y", r.y()}, {"width", r.width()}, {"height", r.height()}};
}

}  // namespace

void addScreenRequests(HostRequests& requests) {
    requests.add(protocol::HostOp::Screens, [](HostRequest&, const HostRequests::Reply& reply) {
        QJsonArray list;
        const QScreen* primary = QGuiApplication::primaryScreen();
        for (const QScreen* screen : QGuiApplication::screens()) {
            QJsonObject entry = rect(screen->geometry());
            entry.insert("name", screen->name());
            entry.insert("available", rect(screen->availableGeometry()));
            entry.insert("scale", screen->devicePixelRatio());
            entry.insert("primary", screen == primary);
            list.append(entry);
        }
        HostRequests::answer(reply, QJsonObject{{"screens", list}});
    });
}
