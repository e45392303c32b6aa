#include "script_call.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineScript>

#include "browser_window.h"
#include "payload.h"
#include "vynwebview.h"

namespace {

// A script that never ends, or a page that goes away under it, must not stall the
// commands behind the call.
constexpr int kCallLimitMs = 30000;

}  // namespace

QString ScriptCall::wrap(const std::string& js) {
    // Indirect eval runs the text in the global scope, as a script of the page would, and
    // yields the value of its last statement.
    return QStringLiteral(
               "(function () {"
               "  var describe = function (e) {"
               "    try { return String(e); } catch (inner) { return 'exception'; } };"
               "  try {"
               "    var value = (0, eval)(%1);"
               "    var json = JSON.stringify(value);"
               "    return JSON.stringify({ ok: true,"
               "      json: json === undefined ? 'null' : json });"
               "  } catch (e) {"
               "    return JSON.stringify({ ok: false, message: describe(e) });"
               "  }"
               "})()")
        .arg(QString::fromUtf8(jsonQuote(js).c_str()));
}

void ScriptCall::start(BrowserWindow* window, const std::string& js, Done done) {
    auto* call = new ScriptCall(window, std::move(done));
    QPointer<ScriptCall> alive(call);
    window->whenIdle([alive, js] {
        if (alive != nullptr) {
            alive->run(js);
        }
    });
}

ScriptCall::ScriptCall(BrowserWindow* window, Done done) : window_(window), done_(std::move(done)) {
    connect(window, &QObject::destroyed, this,
            [this] { finish(VYN_ERROR_SCRIPT_LOST, "the window was closed"); });
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this,
            [this] { finish(VYN_ERROR_SCRIPT_LOST, "no answer within 30 s"); });
    deadline_.start(kCallLimitMs);
}

void ScriptCall::run(const std::string& js) {
    if (window_ == nullptr) {
        return;
    }
    QPointer<ScriptCall> alive(this);
    window_->page()->runJavaScript(wrap(js), QWebEngineScript::MainWorld,
                                   [alive](const QVariant& value) {
                                       if (alive != nullptr) {
                                           alive->answer(value);
                                       }
                                   });
}

void ScriptCall::answer(const QVariant& value) {
    if (value.typeId() != QMetaType::QString) {
        // The wrapper always gives a text; no text means it never ran to the end, e.g.
        // the document was replaced or the page refuses scripts.
        finish(VYN_ERROR_SCRIPT_LOST, "the script gave no value");
        return;
    }
    QJsonObject reply = QJsonDocument::fromJson(value.toString().toUtf8()).object();
    if (reply.value("ok").toBool()) {
        finish(VYN_OK, reply.value("json").toString().toStdString());
    } else {
        finish(VYN_ERROR_SCRIPT, reply.value("message").toString().toStdString());
    }
}

void ScriptCall::finish(int code, const std::string& text) {
    if (!done_) {
        return;
    }
    Done done = std::move(done_);
    done_ = nullptr;
    deadline_.stop();
    deleteLater();
    done(code, text);
}
