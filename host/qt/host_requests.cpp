#include "host_requests.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonParseError>
#include <cmath>
#include <limits>

#include "log.h"
#include "vynwebview.h"

bool HostRequest::expect(const char* name, bool present, bool ok, const char* type) {
    if (ok) {
        return true;
    }
    return fail(present ? QStringLiteral("%1: member \"%2\" must be %3").arg(op_, name, type)
                        : QStringLiteral("%1: member \"%2\" is missing").arg(op_, name));
}

bool HostRequest::integer(const char* name, int& out) {
    QJsonValue value = members_.value(QLatin1String(name));
    double number = value.toDouble();
    // Range first: converting a double outside int's range to int is undefined.
    bool ok = value.isDouble() && number >= std::numeric_limits<int>::min() &&
              number <= std::numeric_limits<int>::max() && number == std::trunc(number);
    if (ok) {
        out = static_cast<int>(number);
    }
    return expect(name, !value.isUndefined(), ok, "an integer");
}

bool HostRequest::text(const char* name, QString& out) {
    QJsonValue value = members_.value(QLatin1String(name));
    if (value.isString()) {
        out = value.toString();
    }
    return expect(name, !value.isUndefined(), value.isString(), "a string");
}

bool HostRequest::boolean(const char* name, bool& out) {
    QJsonValue value = members_.value(QLatin1String(name));
    if (value.isBool()) {
        out = value.toBool();
    }
    return expect(name, !value.isUndefined(), value.isBool(), "true or false");
}

bool HostRequest::optionalInteger(const char* name, int& out) {
    return !has(name) || integer(name, out);
}

bool HostRequest::optionalText(const char* name, QString& out) {
    return !has(name) || text(name, out);
}

bool HostRequest::optionalBoolean(const char* name, bool& out) {
    return !has(name) || boolean(name, out);
}

bool HostRequest::fail(const QString& message) {
    if (error_.isEmpty()) {
        error_ = message;
    }
    return false;
}

HostRequests::HostRequests() {
    add(protocol::HostOp::Hello, [this](HostRequest&, const Reply& reply) {
        QJsonArray ops;
        for (const protocol::HostOpInfo& row : protocol::kHostOps) {
            if (handlers_.count(row.op) != 0) {
                ops.append(QString::fromLatin1(row.name));
            }
        }
        // The process id lets the program watch for the host's end without asking it.
        answer(reply, QJsonObject{{"version", protocol::kHostRequestsVersion},
                                  {"ops", ops},
                                  {"pid", QCoreApplication::applicationPid()}});
    });
}

void HostRequests::add(protocol::HostOp op, Handler handler) {
    handlers_[op] = std::move(handler);
}

void HostRequests::handle(const std::string& text, const Reply& reply) {
    QJsonParseError parseError{};
    QJsonDocument document = QJsonDocument::fromJson(
        QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())), &parseError);
    if (!document.isObject()) {
        refuse(reply, QStringLiteral("a host request must be a JSON object with an \"op\" member"));
        return;
    }
    QJsonObject members = document.object();
    QJsonValue name = members.take(QStringLiteral("op"));
    if (!name.isString()) {
        refuse(reply, QStringLiteral("a host request must have an \"op\" member, a string"));
        return;
    }
    const QString op = name.toString();
    const protocol::HostOpInfo* row = protocol::findHostOp(op.toStdString());
    auto handler = row != nullptr ? handlers_.find(row->op) : handlers_.end();
    if (handler == handlers_.end()) {
        refuse(reply, QStringLiteral("unknown op \"%1\"").arg(op));
        return;
    }
    logMessage(kLogDebug, "host request %s\n", row->name);
    HostRequest request(op, std::move(members));
    handler->second(request, reply);
}

void HostRequests::answer(const Reply& reply, const QJsonObject& result) {
    reply(VYN_OK, QJsonDocument(result).toJson(QJsonDocument::Compact).toStdString());
}

void HostRequests::refuse(const Reply& reply, const QString& message) {
    // The text reaches the caller as a C string: a NUL that a request's member brought into
    // it would cut it short there.
    QString written = message;
    written.replace(QChar(u'\0'), QLatin1String("\\u0000"));
    logMessage(kLogDebug, "host request refused: %s\n", written.toUtf8().constData());
    reply(VYN_ERROR_BAD_ARGUMENT, written.toStdString());
}
