#include "dispatcher.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonDocument>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtWebEngineCore/QWebEngineDownloadRequest>
#include <QtWebEngineCore/QWebEngineNewWindowRequest>
#include <QtWebEngineCore/QWebEngineProfile>
#include <algorithm>

#include "browser_context.h"
#include "browser_window.h"
#include "clipboard.h"
#include "geometry.h"
#include "host_channel.h"
#include "host_codes.h"
#include "host_ops.h"
#include "log.h"
#include "origin_policy.h"
#include "page_capture.h"
#include "payload.h"
#include "protocol.h"
#include "screens.h"
#include "script_call.h"
#include "served_folder.h"
#include "shm_sem.h"
#include "spin_wait.h"
#include "url_input.h"
#include "vynwebview.h"

namespace {

using namespace protocol;

QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Events that wait in the host are offered to the segment again this often.
constexpr int kEventRetryMs = 5;
// How long the GUI thread looks for the library's next command, at most, once it has
// nothing else to wait for in a run of commands.
constexpr unsigned kLookForCommandUs = 200;

}  // namespace

Dispatcher::Dispatcher(HostChannel& channel, HostSettings settings, CommandInbox& inbox)
    : channel_(channel),
      inbox_(inbox),
      settings_(std::move(settings)),
      dialogs_([this](int code, const QJsonObject& text) { postEvent(code, text); },
               settings_.testAnswer),
      downloads_([this](int code, const QJsonObject& text) { postEvent(code, text); },
                 settings_.downloadDir),
      evaluations_(
          requests_, [this](int number) { return window(number); },
          [this](int code, const QJsonObject& text) {
              postEvent(code, text);
              lookForNextCommandSoon();
          },
          [this](int code, int wv, std::string text, std::string standIn) {
              postEventText(code, wv, std::move(text), std::move(standIn));
              lookForNextCommandSoon();
          }),
      console_(requests_),
      menus_([this](int number) { return window(number); },
             [this](int code, const QJsonObject& text) { postEvent(code, text); }),
      notifications_([this](int code, const QJsonObject& text) { postEvent(code, text); }),
      tray_([this](int code, const QJsonObject& text) { postEvent(code, text); }) {
    ContextLookup findContext = [this](int number) -> BrowserContext* {
        auto found = contexts_.find(number);
        return found != contexts_.end() ? found->second.get() : nullptr;
    };
    addFolderOps(requests_, findContext);
    addOriginOps(requests_, findContext);
    windowSetup_.addRequests(
        requests_, [this](int number) { return window(number); },
        [this](int number) { return contexts_.count(number) != 0; });
    cookies_.addRequests(requests_);
    addScreenRequests(requests_);
    menus_.addRequests(requests_);
    nextStorage_.addRequests(requests_);
    addClipboardRequests(requests_);
    addPageCaptureRequests(requests_, [this](int number) { return window(number); });
    notifications_.addRequests(requests_);
    tray_.addRequests(requests_);
    menus_.addOtherMenu([this](const QString& id, const MenuItemChange& change) {
        return tray_.changeItem(id, change);
    });
    eventRetry_.setInterval(kEventRetryMs);
    connect(&eventRetry_, &QTimer::timeout, this, [this] {
        channel_.flushEvents();
        if (!channel_.eventsWaiting()) {
            eventRetry_.stop();
        }
    });
}

Dispatcher::~Dispatcher() {
    shutdown();
}

void Dispatcher::takeCommands() {
    for (Command& command : inbox_.takeAll()) {
        submit(std::move(command));
    }
}

bool Dispatcher::awaitsNothing() const {
    return !busy_ && !quitting_ && pending_.empty() && evaluations_.idle();
}

void Dispatcher::lookForNextCommandSoon() {
    if (lookQueued_ || !awaitsNothing() || !inbox_.inBurst()) {
        return;
    }
    // From the event loop, once what is queued there has run (the engine's own tasks
    // included), so that the look holds up nothing that was waiting.
    lookQueued_ = true;
    QMetaObject::invokeMethod(
        this, [this] { lookForNextCommand(); }, Qt::QueuedConnection);
}

void Dispatcher::lookForNextCommand() {
    lookQueued_ = false;
    if (!awaitsNothing()) {
        return;
    }
    // The gap between an answer and the library's next command is tens of microseconds;
    // the look is bounded well below anything a person or another window would notice.
    static const spinwait::Budget budget = [] {
        spinwait::Budget burst = ShmSem::pollBudget(spinwait::Awaited::Burst);
        burst.us = std::min(burst.us, kLookForCommandUs);
        return burst;
    }();
    if (inbox_.lookBriefly(budget)) {
        takeCommands();
    }
}

void Dispatcher::submit(Command command) {
    if (quitting_) {
        return;
    }
    pending_.push_back(std::move(command));
    pump();
}

void Dispatcher::pump() {
    while (!busy_ && !quitting_ && !pending_.empty()) {
        Command command = std::move(pending_.front());
        pending_.pop_front();
        busy_ = true;
        logMessage(kLogDebug, "command %d\n", command.code);
        auto answered = std::make_shared<bool>(false);
        execute(command,
                [this, answered, code = command.code](int result, const std::string& text) {
                    if (*answered) {
                        return;
                    }
                    *answered = true;
                    logMessage(kLogDebug, "result of command %d: %d\n", code, result);
                    channel_.postResult(result, text);
                    channel_.flushEvents();
                    busy_ = false;
                    lookForNextCommandSoon();
                    // A command that finished later continues the queue from the event loop, so
                    // that replies never nest inside one another.
                    QTimer::singleShot(0, this, [this] { pump(); });
                });
    }
}

void Dispatcher::execute(const Command& command, Reply reply) {
    switch (command.code) {
        case kPing:
            reply(VYN_OK, "");
            return;
        case kQuit:
            logMessage(kLogInfo, "quit\n");
            quitting_ = true;
            channel_.postResult(VYN_FAREWELL);
            channel_.close();
            shutdown();
            QCoreApplication::exit(0);
            return;
        case kInfo:
            reply(static_cast<int>(windows_.size()), "");
            return;
        default:
            break;
    }
    if (!isCommand(command.code)) {
        logMessage(kLogWarning, "unknown command %d\n", command.code);
        reply(VYN_ERROR_UNKNOWN_COMMAND, "");
        return;
    }
    std::optional<Payload> payload = Payload::parse(command.payload);
    bool noResult = !commandWaits(command.code);
    if (!payload) {
        logMessage(kLogError, "command %d: the payload is not a JSON object\n", command.code);
        if (noResult) {
            busy_ = false;
        } else {
            reply(VYN_ERROR_BAD_ARGUMENT, "");
        }
        return;
    }
    switch (command.code) {
        case kNewContext:
            reply(newContext(*payload), "");
            return;
        case kCreate:
            reply(createWindow(*payload), "");
            return;
        case kSetLogLevel: {
            int level = 0;
            if (!payload->integer("wv", level)) {
                reply(VYN_ERROR_BAD_ARGUMENT, "");
                return;
            }
            setLogLevel(level);
            reply(VYN_OK, "");
            return;
        }
        default:
            windowCommand(command.code, *payload, reply);
            if (noResult) {
                busy_ = false;
            }
            return;
    }
}

int Dispatcher::newContext(const Payload& payload) {
    std::string boilerplate, pem;
    bool hasPem = false;
    if (!payload.text("boilerplate_js", boilerplate) || !payload.boolean("has_pem_cert", hasPem) ||
        !payload.text("pem_cert", pem)) {
        logMessage(kLogError, "new context: members missing\n");
        return 0;
    }
    int number = lastContext_ + 1;
    auto context = std::make_unique<BrowserContext>(
        number, fromUtf8(boilerplate), hasPem ? QByteArray::fromStdString(pem) : QByteArray(),
        settings_.userAgent, nextStorage_.take());
    if (!context->valid()) {
        logMessage(kLogError, "new context: pem_cert is not one PEM certificate\n");
        return 0;
    }
    connect(context->profile(), &QWebEngineProfile::downloadRequested, this,
            [this](QWebEngineDownloadRequest* request) {
                BrowserWindow* from = windowOf(request->page());
                if (from != nullptr) {
                    from->downloadStarted(request->url());
                }
                downloads_.start(request, from != nullptr ? from->number() : 0);
            });
    const QString stored =
        context->profile()->isOffTheRecord()
            ? QString()
            : QStringLiteral(", stored in ") + context->profile()->persistentStoragePath();
    lastContext_ = number;
    cookies_.track(number, context->profile());
    contexts_[number] = std::move(context);
    logMessage(kLogInfo, "context %d created%s%s\n", number,
               hasPem ? " with a trusted certificate" : "", stored.toUtf8().constData());
    return number;
}

int Dispatcher::createWindow(const Payload& payload) {
    int contextNumber = 0, parentNumber = 0;
    if (!payload.integer("context", contextNumber) || !payload.integer("parent", parentNumber)) {
        logMessage(kLogError, "create: members missing\n");
        return 0;
    }
    auto context = contexts_.find(contextNumber);
    if (context == contexts_.end()) {
        logMessage(kLogError, "create: no context %d\n", contextNumber);
        return 0;
    }
    BrowserWindow* owner = nullptr;
    if (parentNumber != 0) {
        owner = window(parentNumber);
        if (owner == nullptr) {
            logMessage(kLogError, "create: no window %d to own the new one\n", parentNumber);
            return 0;
        }
    }
    BrowserWindow* created = addWindow(*context->second, owner);
    windowSetup_.take(contextNumber).applyAndShow(*created);
    logMessage(kLogInfo, "window %d created in context %d\n", created->number(), contextNumber);
    return created->number();
}

BrowserWindow* Dispatcher::addWindow(BrowserContext& context, BrowserWindow* owner) {
    int number = ++lastWindow_;
    auto* created =
        new BrowserWindow(number, context, owner,
                          [this](int code, const QJsonObject& text) { postEvent(code, text); });
    windows_[number] = created;
    menus_.attach(*created);
    connect(created, &QObject::destroyed, this, [this, number] { windows_.erase(number); });
    connect(created->page(), &QWebEnginePage::newWindowRequested, this,
            [this, number](QWebEngineNewWindowRequest& request) { openFor(number, request); });
    return created;
}

void Dispatcher::openFor(int openerNumber, QWebEngineNewWindowRequest& request) {
    BrowserWindow* opener = window(openerNumber);
    if (opener == nullptr || quitting_) {
        return;
    }
    const QUrl url = request.requestedUrl();
    if (!opener->context().origins().mayNavigate(url) || !opener->mayOpen(url)) {
        // Not opened: the program may show it elsewhere (the system's browser, say).
        logMessage(kLogDebug, "window %d: new window for %s blocked\n", openerNumber,
                   url.toString().toUtf8().constData());
        postEvent(
            VYN_EVENT_NAVIGATION_BLOCKED,
            QJsonObject{{"wv", openerNumber}, {"url", url.toString()}, {"kind", "new_window"}});
        return;
    }
    // A window of its own in the opener's context, which the caller may close.
    BrowserWindow* opened = addWindow(opener->context(), nullptr);
    postEvent(VYN_EVENT_NEW_WINDOW, QJsonObject{{"wv", opened->number()},
                                                {"opener", openerNumber},
                                                {"url", request.requestedUrl().toString()}});
    QRect requested = request.requestedGeometry();
    if (requested.width() > 0 && requested.height() > 0) {
        opened->resize(geometry::clampSize(requested.size(), geometry::virtualDesktop()));
    }
    request.openIn(opened->page());
    opened->show();
    logMessage(kLogInfo, "window %d opened by the page of window %d\n", opened->number(),
               openerNumber);
}

BrowserWindow* Dispatcher::windowOf(const QWebEnginePage* page) const {
    for (const auto& entry : windows_) {
        if (entry.second != nullptr && entry.second->page() == page) {
            return entry.second.data();
        }
    }
    return nullptr;
}

BrowserWindow* Dispatcher::window(int number) const {
    auto found = windows_.find(number);
    return found != windows_.end() ? found->second.data() : nullptr;
}

void Dispatcher::windowCommand(int code, const Payload& payload, Reply& reply) {
    int wv = 0;
    if (!payload.integer("wv", wv)) {
        reply(VYN_ERROR_BAD_ARGUMENT, "");
        return;
    }
    if (code == kCallJs && wv == kHostWindow) {
        const std::string* request = payload.textRef("js");
        if (request == nullptr) {
            return reply(VYN_ERROR_BAD_ARGUMENT, "");
        }
        requests_.handle(*request, reply);
        return;
    }
    BrowserWindow* target = window(wv);
    if (target == nullptr && commandHasWindow(code)) {
        if (!commandWaits(code)) {
            logMessage(kLogWarning, "command %d: no window %d\n", code, wv);
        } else {
            reply(VYN_ERROR_NO_WINDOW, "");
        }
        return;
    }
    if (target != nullptr) {
        target->givenWork();
    }
    // Members of the command; a missing one answers VYN_ERROR_BAD_ARGUMENT.
    std::string s1, s2, s3;
    int i1 = 0, i2 = 0;
    auto texts = [&](const char* a, const char* b = nullptr, const char* c = nullptr) {
        return payload.text(a, s1) && (b == nullptr || payload.text(b, s2)) &&
               (c == nullptr || payload.text(c, s3));
    };
    auto bad = [&] { reply(VYN_ERROR_BAD_ARGUMENT, ""); };
    switch (code) {
        case kClose:
            target->closeNow();
            return;
        case kSetOuToken:
            if (payload.text("token", s1)) {
                target->setToken(std::move(s1));
            }
            return;
        case kSetUrl: {
            if (!texts("url")) {
                return bad();
            }
            QString error;
            QUrl url = url_input::parse(fromUtf8(s1), error);
            if (!url.isValid()) {
                logMessage(kLogWarning, "window %d: set_url refused: %s\n", wv,
                           error.toUtf8().constData());
                return reply(VYN_ERROR_BAD_ARGUMENT, error.toStdString());
            }
            evaluations_.navigated(wv);
            target->navigate(url);
            return reply(VYN_OK, "");
        }
        case kSetHtml: {
            // Copied once, from the parsed payload straight into the page's own buffer.
            const std::string* html = payload.textRef("html");
            if (html == nullptr) {
                return bad();
            }
            evaluations_.navigated(wv);
            target->showHtml(QByteArray(html->data(), static_cast<qsizetype>(html->size())));
            return reply(VYN_OK, "");
        }
        case kRunJs: {
            if (!texts("js")) {
                return bad();
            }
            QPointer<BrowserWindow> guard(target);
            QString source = fromUtf8(s1);
            target->whenIdle([guard, source] {
                if (guard != nullptr) {
                    guard->page()->runJavaScript(source);
                }
            });
            return reply(VYN_OK, "");
        }
        case kCallJs:
            if (!texts("js")) {
                return bad();
            }
            ScriptCall::start(target, s1, reply);
            return;
        case kOpenDevtools:
            target->openDevTools();
            return reply(VYN_OK, "");
        case kMove:
            if (!payload.integer("x", i1) || !payload.integer("y", i2)) {
                return bad();
            }
            target->move(geometry::clampPosition(QPoint(i1, i2), geometry::virtualDesktop()));
            return reply(VYN_OK, "");
        case kResize:
            if (!payload.integer("w", i1) || !payload.integer("h", i2) || i1 <= 0 || i2 <= 0) {
                return bad();
            }
            // The RESIZED event reports the size given.
            {
                const QSize size = geometry::clampSize(QSize(i1, i2), geometry::virtualDesktop());
                WindowSetup::resize(*target, size.width(), size.height());
            }
            return reply(VYN_OK, "");
        case kHide:
            target->hide();
            return reply(VYN_OK, "");
        case kShow:
            target->show();
            return reply(VYN_OK, "");
        case kPresent:
            if (target->isMinimized()) {
                target->showNormal();
            }
            target->show();
            target->raise();
            target->activateWindow();
            return reply(VYN_OK, "");
        case kMaximize:
            target->showMaximized();
            return reply(VYN_OK, "");
        case kMinimize:
            target->showMinimized();
            return reply(VYN_OK, "");
        case kShowNormal:
            target->showNormal();
            return reply(VYN_OK, "");
        case kWindowState:
            return reply(target->state(), "");
        case kSetTitle:
            if (!texts("title")) {
                return bad();
            }
            target->setCallerTitle(fromUtf8(s1));
            return reply(VYN_OK, "");
        case kChooseDir:
        case kFileOpen:
        case kFileSave: {
            bool dir = code == kChooseDir;
            if (!(dir ? texts("title", "base_dir")
                      : texts("title", "base_dir", "permitted_exts"))) {
                return bad();
            }
            FileDialogKind kind = dir                 ? FileDialogKind::ChooseDir
                                  : code == kFileOpen ? FileDialogKind::Open
                                                      : FileDialogKind::Save;
            return reply(
                dialogs_.openFile(target, wv, kind, fromUtf8(s1), fromUtf8(s2), fromUtf8(s3)), "");
        }
        case kMessageBox: {
            if (!texts("title", "message", "submessage") || !payload.integer("type", i1)) {
                return bad();
            }
            int id = dialogs_.messageBox(target, wv, fromUtf8(s1), fromUtf8(s2), fromUtf8(s3), i1);
            return id < 0 ? bad() : reply(id, "");
        }
        default:
            return reply(VYN_ERROR_UNKNOWN_COMMAND, "");
    }
}

void Dispatcher::postEvent(int code, const QJsonObject& text) {
    postEventText(code, text.value("wv").toInt(),
                  QJsonDocument(text).toJson(QJsonDocument::Compact).toStdString());
}

void Dispatcher::postEventText(int code, int wv, std::string text, std::string standIn) {
    if (quitting_) {
        return;
    }
    channel_.postEvent(code, wv, std::move(text), std::move(standIn));
    if (channel_.eventsWaiting() && !eventRetry_.isActive()) {
        eventRetry_.start();
    }
}

void Dispatcher::shutdown() {
    quitting_ = true;
    eventRetry_.stop();
    pending_.clear();
    // Windows before contexts: a profile must outlive its pages.
    for (auto& entry : std::map<int, QPointer<BrowserWindow>>(windows_)) {
        if (entry.second != nullptr && entry.second->parent() == nullptr) {
            entry.second->closeNow();
        }
    }
    windows_.clear();
    for (const auto& entry : contexts_) {
        cookies_.forget(entry.first);
    }
    contexts_.clear();
}
