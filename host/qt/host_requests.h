// The host's own request channel (call_js on window 0): parses a request, finds its op in
// the op table and hands it to the handler that the unit owning the op registered. Ops
// without a handler are not offered: hello lists only the ones that have one.
#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <functional>
#include <map>
#include <string>

#include "host_ops.h"

// The members of one request, read with checks that remember what was wrong, so that the
// answer names the member.
class HostRequest {
  public:
    HostRequest(QString op, QJsonObject members)
        : op_(std::move(op)), members_(std::move(members)) {}

    const QString& op() const { return op_; }
    const QJsonObject& members() const { return members_; }
    bool has(const char* name) const { return members_.contains(QLatin1String(name)); }

    // A required member of the given type; false (and the error set) when it is missing or
    // of another type. The optional forms leave `out` as it is when the member is absent.
    bool integer(const char* name, int& out);
    bool text(const char* name, QString& out);
    bool boolean(const char* name, bool& out);
    bool optionalInteger(const char* name, int& out);
    bool optionalText(const char* name, QString& out);
    bool optionalBoolean(const char* name, bool& out);

    // Records an error of the request's own making (a value out of range, say).
    bool fail(const QString& message);
    const QString& error() const { return error_; }

  private:
    bool expect(const char* name, bool present, bool ok, const char* type);

    QString op_;
    QJsonObject members_;
    QString error_;
};

class HostRequests {
  public:
    using Reply = std::function<void(int code, const std::string& text)>;
    // Answers through `answer`: a JSON object for success, or `request.error()` (or a
    // message of its own) with -2.
    using Handler = std::function<void(HostRequest& request, const Reply& reply)>;

    HostRequests();

    void add(protocol::HostOp op, Handler handler);
    // Carries out one request; `reply` is called once, now or later.
    void handle(const std::string& text, const Reply& reply);

    // The success and failure answers, written once for every handler.
    static void answer(const Reply& reply, const QJsonObject& result);
    static void refuse(const Reply& reply, const QString& message);

  private:
    std::map<protocol::HostOp, Handler> handlers_;
};
