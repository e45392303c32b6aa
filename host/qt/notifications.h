// Desktop notifications through the session bus's notification service
// (org.freedesktop.Notifications). The program numbers its notifications; the service's
// answers (a click, a dismissal) come back as NOTIFICATION events under that number.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <map>

#include "event_sink.h"
#include "host_requests.h"

class Notifications : public QObject {
    Q_OBJECT

  public:
    explicit Notifications(EventSink sink) : sink_(std::move(sink)) {}

    void addRequests(HostRequests& requests);

  private slots:
    void actionInvoked(uint serviceId, const QString& action);
    void notificationClosed(uint serviceId, uint reason);

  private:
    void notify(HostRequest& request, const HostRequests::Reply& reply);
    // Subscribes to the service's signals, once the bus is known to be there.
    void listen();
    // The program's number of a notification the service knows as `serviceId`; 0: none.
    int programId(uint serviceId) const;
    // A number for a notification the program gave none: the one after the last, past the
    // largest back at 1, never one that is shown.
    int newId();

    EventSink sink_;
    bool listening_ = false;
    int lastId_ = 0;
    std::map<int, uint> serviceIds_;  // by the program's number, while the notice is shown
};
