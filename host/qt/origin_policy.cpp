#include "origin_policy.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

#include "host_requests.h"
#include "log.h"
#include "page_scheme.h"

namespace origins {

namespace {

int defaultPort(const QString& scheme) {
    if (scheme == QLatin1String("http") || scheme == QLatin1String("ws")) {
        return 80;
    }
    if (scheme == QLatin1String("https") || scheme == QLatin1String("wss")) {
        return 443;
    }
    return -1;
}

}  // namespace

QString of(const QUrl& url) {
    if (url.scheme() == QLatin1String("blob")) {
        // A blob URL belongs to the origin of the document that made it.
        return of(QUrl(url.path()));
    }
    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    if (scheme.isEmpty() || host.isEmpty() || scheme == QLatin1String("file")) {
        return QString();
    }
    // An IPv6 address is written in brackets, as a page's location.origin has it.
    QString origin =
        scheme + QLatin1String("://") +
        (host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host);
    if (url.port() >= 0 && url.port() != defaultPort(scheme)) {
        origin += QLatin1Char(':') + QString::number(url.port());
    }
    return origin;
}

QString normalized(const QString& text) {
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment() ||
        !(url.path().isEmpty() || url.path() == QLatin1String("/"))) {
        return QString();
    }
    return of(url);
}

}  // namespace origins

OriginPolicy::OriginPolicy() {
    trusted_.insert(PageStore::origin());
}

QStringList OriginPolicy::trusted() const {
    QStringList list;
    for (const QString& origin : trusted_) {
        list.append(origin);
    }
    return list;
}

bool OriginPolicy::mayNavigate(const QUrl& url) const {
    if (!allowed_) {
        return true;
    }
    const QString origin = origins::of(url);
    if (origin.isEmpty()) {
        // about:blank and the like carry their opener's origin; a file or data: URL reached
        // from a page is refused by the engine itself.
        return url.scheme() == QLatin1String("about");
    }
    return allowed_->count(origin) != 0 || trusts(origin);
}

namespace {

// Reads `member` as an origin; false (the request's error set) when it is not one.
bool originMember(HostRequest& request, const QJsonValue& value, const char* member, QString& out) {
    out = value.isString() ? origins::normalized(value.toString()) : QString();
    if (out.isEmpty()) {
        return request.fail(
            QStringLiteral("%1: member \"%2\" must hold origins such as \"https://example.org\" or "
                           "\"http://127.0.0.1:8000\"")
                .arg(request.op(), QLatin1String(member)));
    }
    return true;
}

}  // namespace

void addOriginOps(HostRequests& requests, const ContextLookup& find) {
    requests.add(
        protocol::HostOp::Trust, [find](HostRequest& request, const HostRequests::Reply& reply) {
            BrowserContext* context = requestedContext(request, find);
            QString origin;
            if (context == nullptr ||
                !originMember(request, request.members().value(QLatin1String("origin")), "origin",
                              origin)) {
                return HostRequests::refuse(reply, request.error());
            }
            context->origins().trust(origin);
            logMessage(kLogInfo, "context %d trusts %s\n", context->number(),
                       origin.toUtf8().constData());
            HostRequests::answer(
                reply,
                QJsonObject{{"origin", origin},
                            {"trusted", QJsonArray::fromStringList(context->origins().trusted())}});
        });
    requests.add(protocol::HostOp::NavigationPolicy, [find](HostRequest& request,
                                                            const HostRequests::Reply& reply) {
        BrowserContext* context = requestedContext(request, find);
        if (context == nullptr) {
            return HostRequests::refuse(reply, request.error());
        }
        const QJsonValue allowed = request.members().value(QLatin1String("allowed"));
        if (allowed.isNull() || allowed.isUndefined()) {
            context->origins().allowNavigation(std::nullopt);
            logMessage(kLogInfo, "context %d: windows may navigate anywhere\n", context->number());
            return HostRequests::answer(reply, QJsonObject{{"allowed", QJsonValue::Null}});
        }
        if (!allowed.isArray()) {
            return HostRequests::refuse(
                reply, QStringLiteral("navigation_policy: member \"allowed\" must be a list of "
                                      "origins, or null for everything"));
        }
        std::set<QString> list;
        QJsonArray answered;
        for (const QJsonValue& entry : allowed.toArray()) {
            QString origin;
            if (!originMember(request, entry, "allowed", origin)) {
                return HostRequests::refuse(reply, request.error());
            }
            if (list.insert(origin).second) {
                answered.append(origin);
            }
        }
        context->origins().allowNavigation(std::move(list));
        logMessage(kLogInfo, "context %d: windows may navigate to %lld listed origins\n",
                   context->number(), static_cast<long long>(answered.size()));
        HostRequests::answer(reply, QJsonObject{{"allowed", answered}});
    });
}
