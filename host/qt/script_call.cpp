#include "script_call.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringEncoder>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineScript>
#include <cstdint>
#include <cstring>

#include "bridge.h"
#include "browser_window.h"
#include "json_value_text.h"
#include "page_scripts.h"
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

// Bytes reserved after a value's UTF-8 text for what the event or answer that carries it
// adds, so that it is put together in place.
constexpr std::size_t kRoomAround = 256;

// An upper bound of a text's UTF-8 length: exact for ASCII, above it for surrogate pairs.
// Runs of ASCII are counted four units at a time, as most values are mostly ASCII.
std::size_t utf8Bound(QStringView text) {
    const char16_t* at = text.utf16();
    const char16_t* const end = at + text.size();
    std::size_t bound = 0;
    while (at != end) {
        std::uint64_t four = 0;
        if (end - at >= 4) {
            std::memcpy(&four, at, sizeof four);
            if ((four & 0xff80ff80ff80ff80ULL) == 0) {
                bound += 4;
                at += 4;
                continue;
            }
        }
        const char16_t unit = *at++;
        bound +=
            1 + static_cast<std::size_t>(unit >= 0x80) + static_cast<std::size_t>(unit >= 0x800);
    }
    return bound;
}

// A text as UTF-8, converted straight into the string that carries it on.
std::string utf8Text(QStringView text) {
    const std::size_t bound = utf8Bound(text);
    std::string out;
    out.reserve(bound + kRoomAround);
    out.resize(bound);
    QStringEncoder encoder(QStringEncoder::Utf8);
    char* end = encoder.appendToBuffer(out.data(), text);
    out.resize(static_cast<std::size_t>(end - out.data()));
    return out;
}

}  // namespace

QString ScriptCall::expressionScript(const QString& js, const QString& key) {
    // The text depends only on the source and the window's key, so that the engine
    // compiles it once for calls that repeat. The source goes between line breaks, so that
    // a trailing line comment cannot swallow the closing parenthesis.
    static const QString wrapper = page_scripts::source(QStringLiteral("call_wrapper.js"));
    return wrapper + QStringLiteral("(%1, function () { return (\n%2\n); })")
                         .arg(page_scripts::configText(QJsonObject{{"key", key}}), js);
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

bool ScriptCall::parseFailure(const QString& message) {
    return message.startsWith(QLatin1String("Uncaught SyntaxError"));
}

bool ScriptCall::declares(const QString& js) {
    static const QRegularExpression declaration(
        QStringLiteral("^(?:\\s|//[^\\n]*\\n|/\\*.*?\\*/)*(?:async\\s+)?(?:function|class)\\b"),
        QRegularExpression::DotMatchesEverythingOption);
    return declaration.match(js).hasMatch();
}

void ScriptCall::start(BrowserWindow* window, const std::string& js, Done done) {
    start(window, QString::fromUtf8(js.data(), static_cast<qsizetype>(js.size())), std::move(done));
}

void ScriptCall::start(BrowserWindow* window, QString source, Done done) {
    auto* call = new ScriptCall(window, std::move(done));
    QPointer<ScriptCall> alive(call);
    window->whenIdle([alive, source] {
        if (alive != nullptr) {
            alive->run(source);
        }
    });
}

ScriptCall::ScriptCall(BrowserWindow* window, Done done) : window_(window), done_(std::move(done)) {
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
    QPointer<BrowserWindow> window(window_);
    const unsigned long long document = window_->documents();
    window_->scriptSent();
    window_->page()->runJavaScript(expressionScript(js, window_->scriptKey()),
                                   QWebEngineScript::MainWorld,
                                   [alive, window, js, document](const QVariant& value) {
                                       if (window != nullptr) {
                                           window->scriptAnswered();
                                       }
                                       if (alive != nullptr) {
                                           alive->expressionAnswer(value, js, document);
                                       }
                                   });
}

void ScriptCall::expressionAnswer(const QVariant& value, const QString& js,
                                  unsigned long long document) {
    if (!done_ || window_ == nullptr) {
        return;
    }
    const QString text = value.typeId() == QMetaType::QString ? value.toString() : QString();
    if (text.isEmpty()) {
        // The wrapper always gives a text once it runs: the source is no expression.
        runStatements(js);
        return;
    }
    const QChar kind = text.front();
    if (kind != QLatin1Char('p') && kind != QLatin1Char('P')) {
        outcome(text);
        return;
    }
    // The page's console may see the outcome and its key: the window takes a new key
    // once this call has its answer.
    renewKey_ = kind == QLatin1Char('P');
    if (window_->documents() != document) {
        finish(VYN_ERROR_SCRIPT_LOST, "the page was replaced before the promise settled");
        return;
    }
    // The promise's outcome comes later (or came already) to the waiter.
    pendingId_ = text.mid(1);
    QPointer<ScriptCall> alive(this);
    window_->awaitResult(pendingId_, [alive](const QString* deferred) {
        if (alive != nullptr) {
            alive->deferredAnswer(deferred);
        }
    });
}

void ScriptCall::runStatements(const QString& js) {
    if (window_ == nullptr) {
        return;
    }
    // The completion value cannot tell a statement without value from a source that did
    // not parse; the mark that the statements leave behind when they ran can. The mark
    // is the call's own, made only here: the expression form needs none.
    key_ = bridge::newToken();
    auto value = std::make_shared<QVariant>();
    QPointer<ScriptCall> alive(this);
    QPointer<BrowserWindow> window(window_);
    QWebEnginePage* page = window_->page();
    window_->scriptSent();
    page->runJavaScript(statementScript(js, key_), QWebEngineScript::MainWorld,
                        [value, window](const QVariant& result) {
                            *value = result;
                            if (window != nullptr) {
                                window->scriptAnswered();
                            }
                        });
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
    pendingId_.clear();
    if (text == nullptr) {
        finish(VYN_ERROR_SCRIPT_LOST, "the page was replaced before the promise settled");
        return;
    }
    outcome(*text);
}

void ScriptCall::outcome(const QString& text) {
    // The value's JSON text is the page's own, passed on as it is: converted once, to
    // UTF-8, and never parsed here. A string comes as itself, and its JSON text is
    // written here, as the page's JSON.stringify would.
    std::string body = utf8Text(QStringView(text).mid(1));
    const QChar kind = text.front();
    if (kind == QLatin1Char('s')) {
        makeJsonString(body);
    }
    finish(kind == QLatin1Char('o') || kind == QLatin1Char('s') ? VYN_OK : VYN_ERROR_SCRIPT,
           std::move(body));
}

void ScriptCall::finish(int code, std::string text) {
    if (!done_) {
        return;
    }
    Done done = std::move(done_);
    done_ = nullptr;
    deadline_.stop();
    if (window_ != nullptr && !pendingId_.isEmpty()) {
        window_->stopAwaiting(pendingId_);
    }
    if (window_ != nullptr && renewKey_) {
        window_->renewKey();
    }
    deleteLater();
    done(code, std::move(text));
}
