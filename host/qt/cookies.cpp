#include "cookies.h"

#include <QtCore/QDateTime>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtWebEngineCore/QWebEngineCookieStore>
#include <QtWebEngineCore/QWebEngineProfile>
#include <algorithm>
#include <vector>

namespace {

// Whether `text` holds a control character (CR, LF, NUL, ...), which no cookie part may.
bool hasControl(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            return true;
        }
    }
    return false;
}

// How long a set waits for the store to take the cookie.
constexpr int kSetTimeoutMs = 3000;

QJsonObject describe(const QNetworkCookie& cookie) {
    return QJsonObject{
        {"name", QString::fromUtf8(cookie.name())},
        {"value", QString::fromUtf8(cookie.value())},
        {"domain", cookie.domain()},
        {"path", cookie.path()},
        {"secure", cookie.isSecure()},
        {"http_only", cookie.isHttpOnly()},
        {"expires", cookie.isSessionCookie() ? QJsonValue::Null
                                             : QJsonValue(static_cast<double>(
                                                   cookie.expirationDate().toSecsSinceEpoch()))},
    };
}

// Whether a cookie's domain is `domain` or lies under it (".a.b" and "a.b" alike).
bool inDomain(const QNetworkCookie& cookie, const QString& domain) {
    QString own = cookie.domain();
    QString wanted = domain.startsWith(QLatin1Char('.')) ? domain.mid(1) : domain;
    if (own.startsWith(QLatin1Char('.'))) {
        own = own.mid(1);
    }
    return own.compare(wanted, Qt::CaseInsensitive) == 0 ||
           own.endsWith(QLatin1Char('.') + wanted, Qt::CaseInsensitive);
}

// The origin a cookie belongs to, which the store wants for a deletion.
QUrl originOf(const QNetworkCookie& cookie) {
    QString host = cookie.domain();
    if (host.startsWith(QLatin1Char('.'))) {
        host = host.mid(1);
    }
    QUrl origin;
    origin.setScheme(cookie.isSecure() ? QStringLiteral("https") : QStringLiteral("http"));
    origin.setHost(host);
    return origin;
}

}  // namespace

struct Cookies::Jar {
    struct Waiter {
        QByteArray name;
        HostRequests::Reply reply;
        std::shared_ptr<bool> done;
    };

    QWebEngineCookieStore* store = nullptr;
    std::vector<QNetworkCookie> cookies;
    std::list<Waiter> waiters;

    void added(const QNetworkCookie& cookie) {
        removed(cookie);
        cookies.push_back(cookie);
        for (auto waiter = waiters.begin(); waiter != waiters.end(); ++waiter) {
            if (waiter->name == cookie.name()) {
                *waiter->done = true;
                HostRequests::Reply reply = std::move(waiter->reply);
                waiters.erase(waiter);
                HostRequests::answer(reply, QJsonObject{{"cookie", describe(cookie)}});
                return;
            }
        }
    }
    void removed(const QNetworkCookie& cookie) {
        cookies.erase(std::remove_if(cookies.begin(), cookies.end(),
                                     [&](const QNetworkCookie& each) {
                                         return each.hasSameIdentifier(cookie);
                                     }),
                      cookies.end());
    }
};

Cookies::Cookies() = default;
Cookies::~Cookies() = default;

void Cookies::track(int context, QWebEngineProfile* profile) {
    auto jar = std::make_unique<Jar>();
    Jar* raw = jar.get();
    raw->store = profile->cookieStore();
    connect(raw->store, &QWebEngineCookieStore::cookieAdded, this,
            [raw](const QNetworkCookie& cookie) { raw->added(cookie); });
    connect(raw->store, &QWebEngineCookieStore::cookieRemoved, this,
            [raw](const QNetworkCookie& cookie) { raw->removed(cookie); });
    raw->store->loadAllCookies();
    jars_[context] = std::move(jar);
}

void Cookies::forget(int context) {
    auto found = jars_.find(context);
    if (found != jars_.end()) {
        disconnect(found->second->store, nullptr, this, nullptr);
        jars_.erase(found);
    }
}

Cookies::Jar* Cookies::jar(HostRequest& request, const HostRequests::Reply& reply) {
    int number = 0;
    if (!request.integer("context", number)) {
        HostRequests::refuse(reply, request.error());
        return nullptr;
    }
    auto found = jars_.find(number);
    if (found == jars_.end()) {
        HostRequests::refuse(reply,
                             QStringLiteral("%1: no context %2").arg(request.op()).arg(number));
        return nullptr;
    }
    return found->second.get();
}

void Cookies::addRequests(HostRequests& requests) {
    using Reply = HostRequests::Reply;
    requests.add(protocol::HostOp::Cookies, [this](HostRequest& request, const Reply& reply) {
        QString domain;
        Jar* found = jar(request, reply);
        if (found == nullptr) {
            return;
        }
        if (!request.optionalText("domain", domain)) {
            return HostRequests::refuse(reply, request.error());
        }
        QJsonArray list;
        for (const QNetworkCookie& cookie : found->cookies) {
            if (domain.isEmpty() || inDomain(cookie, domain)) {
                list.append(describe(cookie));
            }
        }
        HostRequests::answer(reply, QJsonObject{{"cookies", list}});
    });
    requests.add(protocol::HostOp::SetCookie, [this](HostRequest& request, const Reply& reply) {
        Jar* found = jar(request, reply);
        if (found == nullptr) {
            return;
        }
        QString name, value, url, domain, path;
        bool secure = false, httpOnly = false;
        int expires = 0;
        if (!request.text("name", name) || !request.text("value", value) ||
            !request.optionalText("url", url) || !request.optionalText("domain", domain) ||
            !request.optionalText("path", path) || !request.optionalBoolean("secure", secure) ||
            !request.optionalBoolean("http_only", httpOnly) ||
            !request.optionalInteger("expires", expires)) {
            return HostRequests::refuse(reply, request.error());
        }
        QUrl origin(url);
        if (url.isEmpty() == domain.isEmpty() ||
            (!url.isEmpty() && (!origin.isValid() || origin.host().isEmpty()))) {
            return HostRequests::refuse(
                reply,
                QStringLiteral("set_cookie: give \"url\" (an http or https URL) or \"domain\", "
                               "one of them"));
        }
        if (name.isEmpty() || name.contains(QLatin1Char(';')) || name.contains(QLatin1Char('=')) ||
            value.contains(QLatin1Char(';')) || hasControl(name) || hasControl(value)) {
            return HostRequests::refuse(
                reply, QStringLiteral("set_cookie: a cookie name must be a non-empty text without "
                                      "';', '=' or control characters (CR, LF, NUL...), and a "
                                      "value without ';' or control characters"));
        }
        // The browser would cut the cookie at the first such character and store the rest
        // as something else than was asked for.
        if ((!path.isEmpty() && !path.startsWith(QLatin1Char('/'))) ||
            path.contains(QLatin1Char(';')) || hasControl(path) || hasControl(domain) ||
            domain.contains(QLatin1Char(';'))) {
            return HostRequests::refuse(
                reply, QStringLiteral("set_cookie: member \"path\" must start with '/', and "
                                      "neither path nor domain may hold ';' or control "
                                      "characters"));
        }
        QNetworkCookie cookie(name.toUtf8(), value.toUtf8());
        if (!domain.isEmpty()) {
            cookie.setDomain(domain);
            origin.setScheme(secure ? QStringLiteral("https") : QStringLiteral("http"));
            origin.setHost(domain.startsWith(QLatin1Char('.')) ? domain.mid(1) : domain);
        }
        cookie.setPath(path.isEmpty() ? QStringLiteral("/") : path);
        cookie.setSecure(secure);
        cookie.setHttpOnly(httpOnly);
        if (request.has("expires")) {
            cookie.setExpirationDate(QDateTime::fromSecsSinceEpoch(expires));
        }
        auto done = std::make_shared<bool>(false);
        found->waiters.push_back(Jar::Waiter{cookie.name(), reply, done});
        found->store->setCookie(cookie, origin);
        QTimer::singleShot(kSetTimeoutMs, this, [found, done, reply] {
            if (*done) {
                return;
            }
            found->waiters.remove_if(
                [&](const Jar::Waiter& waiter) { return waiter.done == done; });
            HostRequests::refuse(reply, QStringLiteral("set_cookie: the browser did not take the "
                                                       "cookie (an expiry in the past, or a "
                                                       "domain that the URL does not match?)"));
        });
    });
    requests.add(protocol::HostOp::DeleteCookies, [this](HostRequest& request, const Reply& reply) {
        Jar* found = jar(request, reply);
        if (found == nullptr) {
            return;
        }
        QString name, domain;
        if (!request.optionalText("name", name) || !request.optionalText("domain", domain)) {
            return HostRequests::refuse(reply, request.error());
        }
        std::vector<QNetworkCookie> gone;
        for (const QNetworkCookie& cookie : found->cookies) {
            if ((name.isEmpty() || cookie.name() == name.toUtf8()) &&
                (domain.isEmpty() || inDomain(cookie, domain))) {
                gone.push_back(cookie);
            }
        }
        for (const QNetworkCookie& cookie : gone) {
            found->store->deleteCookie(cookie, originOf(cookie));
            found->removed(cookie);
        }
        HostRequests::answer(reply, QJsonObject{{"deleted", static_cast<int>(gone.size())}});
    });
}
