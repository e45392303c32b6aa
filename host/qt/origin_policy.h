// Whom a context's pages trust: which origins may use the page bridge (window.vyn.call
// and window.vyn.post), and to which origins its windows may navigate.
//
// An origin is written as a page's location.origin is: "scheme://host" or
// "scheme://host:port", lower case, without the scheme's default port.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <optional>
#include <set>

#include "browser_context.h"

class HostRequests;

namespace origins {

// The origin of `url` in its written form; empty for a URL without one (about:, data:).
QString of(const QUrl& url);
// `text` written as an origin; empty when it is not an origin (a path, no host).
QString normalized(const QString& text);

}  // namespace origins

class OriginPolicy {
  public:
    // The host's own page origin is trusted from the start.
    OriginPolicy();

    void trust(const QString& origin) { trusted_.insert(origin); }
    bool trusts(const QString& origin) const { return trusted_.count(origin) != 0; }
    QStringList trusted() const;

    // Nothing: windows may go anywhere. Otherwise only to these origins, to the origins
    // the context trusts, and to pages without an origin of their own (about:blank).
    void allowNavigation(std::optional<std::set<QString>> allowed) {
        allowed_ = std::move(allowed);
    }
    bool mayNavigate(const QUrl& url) const;

  private:
    std::set<QString> trusted_;
    std::optional<std::set<QString>> allowed_;
};

// The ops "trust" {"ctx", "origin"} and "navigation_policy" {"ctx", "allowed"}.
void addOriginOps(HostRequests& requests, const ContextLookup& find);
