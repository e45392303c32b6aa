#include "evaluations.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QPointer>
#include <QtWebEngineCore/QWebEnginePage>
#include <limits>
#include <vector>

#include "browser_window.h"
#include "json_value_text.h"
#include "log.h"
#include "script_call.h"
#include "vynwebview.h"

namespace {

// A value whose JSON text is larger than this is not put into an event: an event must fit
// in the part of the segment that results leave free.
constexpr qsizetype kMaxValueBytes = 4 * 1024 * 1024;
// Arrays and objects nested deeper than this are not passed on: a reader of the event may
// not descend so far.
constexpr std::size_t kMaxValueDepth = 512;
// An error text is cut to this many characters, for the same reason.
constexpr qsizetype kMaxErrorChars = 65536;
// Values too large for an event that wait for take_value; beyond it the oldest is dropped.
constexpr std::size_t kMaxHeldValues = 4;

}  // namespace

Evaluations::Evaluations(HostRequests& requests, WindowLookup lookup, EventSink sink,
                         TextSink textSink)
    : lookup_(std::move(lookup)), sink_(std::move(sink)), textSink_(std::move(textSink)) {
    requests.add(protocol::HostOp::Evaluate,
                 [this](HostRequest& request, const HostRequests::Reply& reply) {
                     evaluate(request, reply);
                 });
    requests.add(
        protocol::HostOp::Cancel,
        [this](HostRequest& request, const HostRequests::Reply& reply) { cancel(request, reply); });
    requests.add(protocol::HostOp::TakeValue,
                 [this](HostRequest& request, const HostRequests::Reply& reply) {
                     takeValue(request, reply);
                 });
}

Evaluations::~Evaluations() {
    // Nothing is posted any more: the host is going away with its windows.
    sink_ = nullptr;
    textSink_ = nullptr;
    pending_.clear();
}

void Evaluations::evaluate(HostRequest& request, const HostRequests::Reply& reply) {
    int wv = 0;
    QString js;
    if (!request.integer("wv", wv) || !request.text("js", js)) {
        return HostRequests::refuse(reply, request.error());
    }
    BrowserWindow* window = lookup_(wv);
    if (window == nullptr) {
        return reply(VYN_ERROR_NO_WINDOW, "evaluate: no window " + std::to_string(wv));
    }
    window->givenWork();
    // After 2147483647 the numbers start again at 1; no evaluation lives that long.
    int id = lastId_ = lastId_ == std::numeric_limits<int>::max() ? 1 : lastId_ + 1;
    watch(window, wv);
    pending_[id] = wv;
    // The script goes to the page first and the answer is written while the page runs it:
    // the answer's way to the caller is then no part of the evaluation's. An outcome that
    // settles at once (a renderer already gone) may thus be posted before the answer.
    QPointer<Evaluations> alive(this);
    ScriptCall::start(window, std::move(js), [alive, id](int code, std::string text) {
        if (alive != nullptr) {
            alive->callDone(id, code, std::move(text));
        }
    });
    HostRequests::answer(reply, QJsonObject{{"id", id}});
}

void Evaluations::cancel(HostRequest& request, const HostRequests::Reply& reply) {
    int id = 0;
    if (!request.integer("id", id)) {
        return HostRequests::refuse(reply, request.error());
    }
    // An evaluation that has settled already is no error: the two may cross.
    bool pending = pending_.count(id) != 0;
    if (pending) {
        fail(id, "cancelled", "the evaluation was cancelled");
    }
    HostRequests::answer(reply, QJsonObject{{"cancelled", pending}});
}

void Evaluations::hold(int id, std::string json) {
    if (pending_.count(id) == 0) {
        return;  // settled already (cancelled, closed, navigated)
    }
    while (held_.size() >= kMaxHeldValues) {
        logMessage(kLogWarning, "the value of evaluation %d was never taken; it is dropped\n",
                   held_.begin()->first);
        held_.erase(held_.begin());
    }
    const auto size = static_cast<qint64>(json.size());
    held_[id] = std::move(json);
    settle(id, QJsonObject{{"ok", true}, {"held", size}});
}

void Evaluations::takeValue(HostRequest& request, const HostRequests::Reply& reply) {
    int id = 0;
    if (!request.integer("id", id)) {
        return HostRequests::refuse(reply, request.error());
    }
    auto found = held_.find(id);
    if (found == held_.end()) {
        return HostRequests::refuse(
            reply, QStringLiteral("take_value: evaluation %1 holds no value").arg(id));
    }
    // The value's JSON text as it is, in the object that every answer is.
    std::string answer = std::move(found->second);
    held_.erase(found);
    answer.insert(0, "{\"value\":");
    answer += '}';
    reply(VYN_OK, answer);
}

void Evaluations::navigated(int wv) {
    settleWindow(wv, "navigated", "the window was given another page");
}

void Evaluations::watch(BrowserWindow* window, int wv) {
    if (!watched_.insert(wv).second) {
        return;
    }
    // Once per window, and before the script call of its first evaluation makes its own
    // connections, so that these settle the window's evaluations first, with their reason.
    connect(window, &QObject::destroyed, this, [this, wv] {
        watched_.erase(wv);
        settleWindow(wv, "closed", "the window was closed");
    });
    connect(window->page(), &QWebEnginePage::renderProcessTerminated, this,
            [this, wv] { settleWindow(wv, "renderer", "the page's renderer process ended"); });
}

void Evaluations::settleWindow(int wv, const char* reason, const char* error) {
    std::vector<int> ids;
    for (const auto& entry : pending_) {
        if (entry.second == wv) {
            ids.push_back(entry.first);
        }
    }
    for (int id : ids) {
        fail(id, reason, QString::fromUtf8(error));
    }
}

void Evaluations::callDone(int id, int code, std::string text) {
    if (code == VYN_OK) {
        // The page's JSON text goes into the event as it is, neither parsed nor written
        // again; it is checked to be one whole value, so that it cannot add members.
        if (!isOneJsonValue(text, kMaxValueDepth)) {
            return fail(id, "lost", QStringLiteral("the page's value is not JSON"));
        }
        if (static_cast<qsizetype>(text.size()) > kMaxValueBytes) {
            return hold(id, std::move(text));
        }
        return settleWithValue(id, std::move(text));
    }
    const char* reason = "script";
    if (code != VYN_ERROR_SCRIPT) {
        auto found = pending_.find(id);
        BrowserWindow* window = found != pending_.end() ? lookup_(found->second) : nullptr;
        reason = window != nullptr && window->rendererGone() ? "renderer" : "lost";
    }
    fail(id, reason, QString::fromStdString(text));
}

void Evaluations::fail(int id, const char* reason, const QString& error) {
    settle(id, QJsonObject{{"ok", false},
                           {"error", error.size() > kMaxErrorChars
                                         ? error.left(kMaxErrorChars) + QStringLiteral("...")
                                         : error},
                           {"reason", reason}});
}

bool Evaluations::takePending(int id, int& wv) {
    auto found = pending_.find(id);
    if (found == pending_.end()) {
        return false;
    }
    wv = found->second;
    pending_.erase(found);
    logMessage(kLogDebug, "evaluation %d of window %d settled\n", id, wv);
    return true;
}

void Evaluations::settleWithValue(int id, std::string json) {
    int wv = 0;
    if (!takePending(id, wv)) {
        return;  // settled already (cancelled, closed, navigated)
    }
    if (textSink_) {
        const std::string members =
            "{\"wv\":" + std::to_string(wv) + ",\"id\":" + std::to_string(id) + ",";
        const std::size_t valueBytes = json.size();
        // The value's text becomes the event's: the members go in front of it in place
        // (the script call left room for them).
        std::string event = std::move(json);
        event.insert(0, members + "\"ok\":true,\"value\":");
        event += '}';
        // The caller waits for this evaluation: should the segment never have room for the
        // value, it learns so instead of waiting for ever.
        std::string standIn = members +
                              "\"ok\":false,\"reason\":\"too_large\",\"error\":\"no room in "
                              "the shared segment for a value of " +
                              std::to_string(valueBytes) + " bytes\"}";
        textSink_(VYN_EVENT_SCRIPT_RESULT, wv, std::move(event), std::move(standIn));
    }
}

void Evaluations::settle(int id, QJsonObject outcome) {
    int wv = 0;
    if (!takePending(id, wv)) {
        return;  // settled already (cancelled, closed, navigated)
    }
    if (sink_) {
        outcome.insert("wv", wv);
        outcome.insert("id", id);
        sink_(VYN_EVENT_SCRIPT_RESULT, outcome);
    }
}
