#include "script_call.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineScript>

#include "bridge.h"
#include "browser_window.h"
#include "vynwebview.h"

namespace {

// A script that never ends, or a page that goes away under it, must not stall the
// commands behind the call.
constexpr int kCallLimitMs = 30000;

QString quoted(const QString& text) {
    QJsonArray holder{text};
    QByteArray json = QJsonDocument(holder).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(json.mid(1, json.size() - 2));
}

// A value the engine handed back as JSON text.
QString jsonText(const QVariant& value) {
    if (!value.isValid() || value.isNull()) {
        return QStringLiteral("null");
    }
    QJsonArray holder{QJsonValue::fromVariant(value)};
    QByteArray json = QJsonDocument(holder).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(json.mid(1, json.size() - 2));
}

// The engine hands the statement form's value over as a copy that is cut at this depth
// and that writes a lone surrogate as three replacement characters. Such a value is
// refused rather than answered altered.
constexpr int kEngineDepth = 100;

bool hasMangledSurrogate(const QString& text) {
    static const QString mark(3, QChar(0xfffd));
    return text.contains(mark);
}

// Why the engine's copy of a value is not the value; "" when it is.
QString engineCopyProblem(const QVariant& value, int depth = 1) {
    if (depth >= kEngineDepth) {
        return QStringLiteral("the value is nested %1 or more levels deep").arg(kEngineDepth);
    }
    switch (value.typeId()) {
        case QMetaType::QString:
            return hasMangledSurrogate(value.toString())
                       ? QStringLiteral("the value holds a lone surrogate")
                       : QString();
        case QMetaType::QVariantList:
            for (const QVariant& item : value.toList()) {
                QString problem = engineCopyProblem(item, depth + 1);
                if (!problem.isEmpty()) {
                    return problem;
                }
            }
            return QString();
        case QMetaType::QVariantMap: {
            const QVariantMap map = value.toMap();
            for (auto it = map.begin(); it != map.end(); ++it) {
                if (hasMangledSurrogate(it.key())) {
                    return QStringLiteral("the value holds a lone surrogate");
                }
                QString problem = engineCopyProblem(it.value(), depth + 1);
                if (!problem.isEmpty()) {
                    return problem;
                }
            }
            return QString();
        }
        default:
            return QString();
    }
}

}  // namespace

QString ScriptCall::expressionScript(const QString& js, const QString& key) {
    // The source goes between line breaks, so that a trailing line comment cannot swallow
    // the closing parenthesis. It is a function of its own, outside the strict wrapper, so
    // that it runs as the page's scripts do; the wrapper is strict, so that nothing the
    // source or its value calls can reach the wrapper (and the key in its text) through
    // `caller`. The bridge evaluates with what it took before the page ran and sends a
    // promise's outcome through its relay; a document without the bridge (a new window's
    // first empty page) gets it through its console.
    return QStringLiteral(
               "(function (run) {"
               "  'use strict';"
               "  var key = %2;"
               "  var bridge = window.vyn;"
               "  if (bridge !== undefined && bridge !== null &&"
               "      typeof bridge._evaluate === 'function') {"
               "    return bridge._evaluate(run, key);"
               "  }"
               "  var stringify = JSON.stringify;"
               "  var describe = function (e) {"
               "    try { return String(e); } catch (inner) { return 'exception'; } };"
               "  var failure = function (e) {"
               "    return '{\"ok\":false,\"message\":' + stringify(describe(e)) + '}'; };"
               "  var success = function (value) {"
               "    var json = stringify(value);"
               "    return '{\"ok\":true,\"json\":' + stringify(json === undefined ? 'null' : json)"
               "      + '}';"
               "  };"
               "  var value, then;"
               "  try {"
               "    value = run();"
               "    then = value !== null && (typeof value === 'object' ||"
               "      typeof value === 'function') ? value.then : undefined;"
               "  } catch (e) { return failure(e); }"
               "  if (typeof then !== 'function') {"
               "    try { return success(value); } catch (e) { return failure(e); }"
               "  }"
               "  var write = console.log.bind(console);"
               "  var send = function (text) { write('\\u0001vyn\\u0001' + key + ':result:' + "
               "text); };"
               "  try {"
               "    then.call(value, function (settled) {"
               "      var text;"
               "      try { text = success(settled); } catch (e) { text = failure(e); }"
               "      send(text);"
               "    }, function (reason) { send(failure(reason)); });"
               "  } catch (e) { return failure(e); }"
               "  return '{\"pending\":true}';"
               "})(function () { return (\n%1\n); })")
        .arg(js, quoted(key));
}

QString ScriptCall::statementScript(const QString& js, const QString& key) {
    // The try statement's value is that of the source's last statement, or that of the
    // catch block: an array no script can give by chance, as it holds the key.
    return QStringLiteral(
               "try {\n%1\n} catch (vynError) {"
               "  [%2, (function (e) {"
               "    try { return String(e); } catch (inner) { return 'exception'; } })(vynError)];"
               "} finally { window[%2] = 1; }")
        .arg(js, quoted(key));
}

bool ScriptCall::declares(const QString& js) {
    static const QRegularExpression declaration(
        QStringLiteral("^(?:\\s|//[^\\n]*\\n|/\\*.*?\\*/)*(?:async\\s+)?(?:function|class)\\b"),
        QRegularExpression::DotMatchesEverythingOption);
    return declaration.match(js).hasMatch();
}

void ScriptCall::start(BrowserWindow* window, const std::string& js, Done done) {
    auto* call = new ScriptCall(window, std::move(done));
    QPointer<ScriptCall> alive(call);
    QString source = QString::fromUtf8(js.data(), static_cast<qsizetype>(js.size()));
    window->whenIdle([alive, source] {
        if (alive != nullptr) {
            alive->run(source);
        }
    });
}

ScriptCall::ScriptCall(BrowserWindow* window, Done done)
    : window_(window), done_(std::move(done)), key_(bridge::newToken()) {
    connect(window, &QObject::destroyed, this,
            [this] { finish(VYN_ERROR_SCRIPT_LOST, "the window was closed"); });
    connect(window->page(), &QWebEnginePage::renderProcessTerminated, this,
            [this] { finish(VYN_ERROR_SCRIPT_LOST, "the page's renderer process ended"); });
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this,
            [this] { finish(VYN_ERROR_SCRIPT_LOST, "no answer within 30 s"); });
    deadline_.start(kCallLimitMs);
}

void ScriptCall::run(const QString& js) {
    if (window_ == nullptr || !done_) {
        return;
    }
    if (window_->rendererGone()) {
        finish(VYN_ERROR_SCRIPT_LOST, "the page's renderer process is gone");
        return;
    }
    if (declares(js)) {
        runStatements(js);
        return;
    }
    QPointer<ScriptCall> alive(this);
    // A promise that is already settled reports before the script's own value is back.
    window_->awaitResult(key_, [alive](const QString* text) {
        if (alive != nullptr) {
            alive->deferredAnswer(text);
        }
    });
    window_->page()->runJavaScript(expressionScript(js, key_), QWebEngineScript::MainWorld,
                                   [alive, js](const QVariant& value) {
                                       if (alive != nullptr) {
                                           alive->expressionAnswer(value, js);
                                       }
                                   });
}

void ScriptCall::expressionAnswer(const QVariant& value, const QString& js) {
    if (!done_) {
        return;  // answered already by the promise
    }
    if (value.typeId() != QMetaType::QString) {
        // The wrapper always gives a text once it runs: the source is no expression.
        if (window_ != nullptr) {
            window_->stopAwaiting(key_);
        }
        runStatements(js);
        return;
    }
    const QString text = value.toString();
    if (!text.startsWith(QLatin1String("{\"pending\":true"))) {
        jsonAnswer(text);
    }
    // Otherwise the promise's outcome comes later, to the waiter.
}

void ScriptCall::runStatements(const QString& js) {
    if (window_ == nullptr) {
        return;
    }
    // The completion value cannot tell a statement without value from a source that did
    // not parse; the mark that the statements leave behind when they ran can.
    auto value = std::make_shared<QVariant>();
    QPointer<ScriptCall> alive(this);
    QWebEnginePage* page = window_->page();
    page->runJavaScript(statementScript(js, key_), QWebEngineScript::MainWorld,
                        [value](const QVariant& result) { *value = result; });
    page->runJavaScript(QStringLiteral("(function () { var ran = window[%1] === 1;"
                                       " delete window[%1]; return ran; })()")
                            .arg(quoted(key_)),
                        QWebEngineScript::MainWorld, [alive, value](const QVariant& ran) {
                            if (alive != nullptr) {
                                alive->statementAnswer(*value, ran.toBool());
                            }
                        });
}

void ScriptCall::statementAnswer(const QVariant& value, bool ran) {
    if (!ran) {
        finish(VYN_ERROR_SCRIPT, "SyntaxError: the script does not parse");
        return;
    }
    QVariantList list = value.toList();
    if (value.typeId() == QMetaType::QVariantList && list.size() == 2 &&
        list[0].toString() == key_) {
        finish(VYN_ERROR_SCRIPT, list[1].toString().toStdString());
        return;
    }
    QString problem = engineCopyProblem(value);
    if (!problem.isEmpty()) {
        finish(VYN_ERROR_SCRIPT,
               (problem + QStringLiteral(", which the value of statements cannot carry whole; "
                                         "give it as an expression"))
                   .toStdString());
        return;
    }
    finish(VYN_OK, jsonText(value).toStdString());
}

void ScriptCall::deferredAnswer(const QString* text) {
    if (text == nullptr) {
        finish(VYN_ERROR_SCRIPT_LOST, "the page was replaced before the promise settled");
        return;
    }
    jsonAnswer(*text);
}

void ScriptCall::jsonAnswer(const QString& text) {
    QJsonObject reply = QJsonDocument::fromJson(text.toUtf8()).object();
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
    if (window_ != nullptr) {
        window_->stopAwaiting(key_);
    }
    deleteLater();
    done(code, text);
}
