#include "notifications.h"

#include <QtCore/QDir>
#include <QtCore/QJsonObject>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusError>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>
#include <limits>

#include "log.h"
#include "vynwebview.h"

namespace {

const char* const kService = "org.freedesktop.Notifications";
const char* const kPath = "/org/freedesktop/Notifications";
const char* const kInterface = "org.freedesktop.Notifications";
// How long the service may take to answer a notification.
constexpr int kServiceAnswerMs = 5000;
// The reasons of NotificationClosed, as the service numbers them.
const char* closeReason(uint reason) {
    switch (reason) {
        case 1:
            return "expired";
        case 2:
            return "dismissed";
        default:
            return "closed";
    }
}

bool serviceMissing(const QDBusError& error) {
    return error.type() == QDBusError::ServiceUnknown || error.type() == QDBusError::NoServer ||
           error.type() == QDBusError::Disconnected ||
           error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
}

}  // namespace

void Notifications::addRequests(HostRequests& requests) {
    requests.add(
        protocol::HostOp::Notify,
        [this](HostRequest& request, const HostRequests::Reply& reply) { notify(request, reply); });
}

void Notifications::notify(HostRequest& request, const HostRequests::Reply& reply) {
    QString title, body, icon;
    int id = 0;
    if (!request.text("title", title) || !request.text("body", body) ||
        !request.optionalText("icon", icon) || !request.optionalInteger("id", id)) {
        return HostRequests::refuse(reply, request.error());
    }
    if (request.has("id") && id <= 0) {
        return HostRequests::refuse(reply,
                                    QStringLiteral("notify: member \"id\" must be 1 or more"));
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return HostRequests::refuse(reply, QStringLiteral("notify: not available: no session bus"));
    }
    listen();
    if (id == 0) {
        id = newId();
    } else {
        lastId_ = std::max(lastId_, id);
    }
    auto shown = serviceIds_.find(id);
    uint replaces = shown != serviceIds_.end() ? shown->second : 0;
    // An icon is a file (as a file: URL) or the name of an icon of the desktop's theme.
    if (QDir::isAbsolutePath(icon)) {
        icon = QUrl::fromLocalFile(icon).toString();
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                       QLatin1String(kInterface), QStringLiteral("Notify"));
    // The action "default" is the click on the notification itself.
    call << QStringLiteral("vynwebview") << replaces << icon << title << body
         << QStringList{QStringLiteral("default"), QStringLiteral("Open")} << QVariantMap() << -1;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kServiceAnswerMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, reply, id](QDBusPendingCallWatcher*) {
                watcher->deleteLater();
                QDBusPendingReply<uint> answer = *watcher;
                if (answer.isError()) {
                    QDBusError error = answer.error();
                    logMessage(kLogWarning, "notify: %s: %s\n", error.name().toUtf8().constData(),
                               error.message().toUtf8().constData());
                    return HostRequests::refuse(
                        reply,
                        serviceMissing(error)
                            ? QStringLiteral(
                                  "notify: not available: no notification service (%1) on the "
                                  "session bus")
                                  .arg(QLatin1String(kService))
                            : QStringLiteral("notify: the notification service failed: %1")
                                  .arg(error.message()));
                }
                serviceIds_[id] = answer.value();
                HostRequests::answer(reply, QJsonObject{{"id", id}});
            });
}

void Notifications::listen() {
    if (listening_) {
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    listening_ =
        bus.connect(QLatin1String(kService), QLatin1String(kPath), QLatin1String(kInterface),
                    QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(uint, QString))) &&
        bus.connect(QLatin1String(kService), QLatin1String(kPath), QLatin1String(kInterface),
                    QStringLiteral("NotificationClosed"), this,
                    SLOT(notificationClosed(uint, uint)));
}

int Notifications::newId() {
    do {
        lastId_ = lastId_ == std::numeric_limits<int>::max() ? 1 : lastId_ + 1;
    } while (serviceIds_.count(lastId_) != 0);
    return lastId_;
}

int Notifications::programId(uint serviceId) const {
    for (const auto& entry : serviceIds_) {
        if (entry.second == serviceId) {
            return entry.first;
        }
    }
    return 0;
}

void Notifications::actionInvoked(uint serviceId, const QString& action) {
    int id = programId(serviceId);
    if (id == 0) {
        return;  // another program's notification, or one already answered
    }
    // A click ends the notification for the program: the service's closing of it that
    // follows is not reported again.
    serviceIds_.erase(id);
    sink_(VYN_EVENT_NOTIFICATION, QJsonObject{{"wv", 0}, {"id", id}, {"action", action}});
}

void Notifications::notificationClosed(uint serviceId, uint reason) {
    int id = programId(serviceId);
    if (id == 0) {
        return;
    }
    serviceIds_.erase(id);
    sink_(VYN_EVENT_NOTIFICATION,
          QJsonObject{{"wv", 0}, {"id", id}, {"action", closeReason(reason)}});
}
