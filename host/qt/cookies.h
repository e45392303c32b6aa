// The cookies of each context, listed, set and deleted through the request channel. The
// engine's store only tells of changes, so each context's cookies are mirrored here from
// its signals; a cookie set is answered once the store has taken it.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtNetwork/QNetworkCookie>
#include <functional>
#include <list>
#include <map>
#include <memory>

#include "host_requests.h"

class QWebEngineCookieStore;
class QWebEngineProfile;

class Cookies : public QObject {
  public:
    Cookies();
    ~Cookies() override;

    // Starts mirroring the cookies of a context's profile (which outlives the mirror's use).
    void track(int context, QWebEngineProfile* profile);
    void forget(int context);
    void addRequests(HostRequests& requests);

  private:
    struct Jar;
    Jar* jar(HostRequest& request, const HostRequests::Reply& reply);

    std::map<int, std::unique_ptr<Jar>> jars_;
};
