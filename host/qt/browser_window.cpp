#include "browser_window.h"

#include <signal.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtGui/QCloseEvent>
#include <QtWebEngineCore/QWebEngineCertificateError>
#include <QtWebEngineCore/QWebEngineFullScreenRequest>
#include <QtWebEngineCore/QWebEngineLoadingInfo>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineProfile>
#include <algorithm>

#include "bridge.h"
#include "browser_context.h"
#include "drag_regions.h"
#include "log.h"
#include "origin_policy.h"
#include "page_console.h"
#include "page_scheme.h"
#include "renderer_watch.h"
#include "script_call.h"
#include "served_folder.h"
#include "vynwebview.h"

namespace {

constexpr int kDefaultWidth = 800;
constexpr int kDefaultHeight = 600;
// A navigation that has not started by then is not coming.
constexpr int kNavigationStartMs = 3000;
// A navigation that turns into a download is stopped first; the download follows within
// this time, and the stop is then no failed load.
constexpr int kDownloadFollowsMs = 500;
// How soon a window's renderer is asked whether it still answers once it was given work,
// how often while it was given none, and how long it may take before it counts as
// unresponsive.
constexpr RendererWatch::Pace kProbePace{1000, 10000, 3000};
// Pages given as text from this size on are kept from rendering while they are parsed.
constexpr qsizetype kQuietPageBytes = 256 * 1024;

// The question the engine asks before a page that wants to stay is left.
QString leaveQuestion() {
    return QCoreApplication::translate(
        "QWebEnginePage",
        "Are you sure you want to leave this page? Changes that you made may not be saved.");
}

const char* featureName(QWebEnginePage::Feature feature) {
    switch (feature) {
        case QWebEnginePage::Notifications:
            return "notifications";
        case QWebEnginePage::Geolocation:
            return "geolocation";
        case QWebEnginePage::MediaAudioCapture:
            return "microphone";
        case QWebEnginePage::MediaVideoCapture:
            return "camera";
        case QWebEnginePage::MediaAudioVideoCapture:
            return "camera-microphone";
        case QWebEnginePage::MouseLock:
            return "mouse-lock";
        case QWebEnginePage::DesktopVideoCapture:
            return "screen";
        case QWebEnginePage::DesktopAudioVideoCapture:
            return "screen-audio";
    }
    return "unknown";
}

const char* terminationName(QWebEnginePage::RenderProcessTerminationStatus status) {
    switch (status) {
        case QWebEnginePage::NormalTerminationStatus:
            return "normal";
        case QWebEnginePage::AbnormalTerminationStatus:
            return "abnormal";
        case QWebEnginePage::CrashedTerminationStatus:
            return "crashed";
        case QWebEnginePage::KilledTerminationStatus:
            return "killed";
    }
    return "unknown";
}

}  // namespace

// The page hands bridge messages to its window, reports other console output (the page's
// console.* calls and uncaught errors) at or above the caller's level as CONSOLE events and
// keeps it in the host's log at debug level, and answers the page's own dialogs at once (reporting
// each), so that no dialog holds the page's script engine.
class BrowserWindow::Page : public QWebEnginePage {
  public:
    Page(QWebEngineProfile* profile, BrowserWindow* window)
        : QWebEnginePage(profile, window), window_(window) {}

  protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& text,
                                  int writtenLine, const QString& writtenSource) override {
        QString message = text, source = writtenSource;
        int line = writtenLine;
        PageConsole::takePlace(message, source, line);
        if (isPageParsedMessage(message)) {
            window_->revealPage();
            return;
        }
        qint64 dropped = 0;
        if (PageConsole::droppedNote(message, dropped)) {
            window_->consoleDropped(dropped);
            return;
        }
        if (message.startsWith(QLatin1Char('\x01'))) {
            window_->bridgeMessage(message);
            return;
        }
        if (window_->scriptsOnTheirWay() && ScriptCall::parseFailure(message)) {
            logMessage(kLogDebug, "window %d: a script call tried another form\n",
                       window_->number());
            return;
        }
        if (!window_->takeConsoleMessage()) {
            return;
        }
        if (PageConsole::reports(level)) {
            window_->post(VYN_EVENT_CONSOLE, PageConsole::event(level, message, source, line));
        }
        logMessage(kLogDebug, "window %d console %d: %s (%s:%d)\n", window_->number(),
                   static_cast<int>(level), message.toUtf8().constData(),
                   source.toUtf8().constData(), line);
    }

    void javaScriptAlert(const QUrl&, const QString& message) override { report("alert", message); }
    bool javaScriptConfirm(const QUrl&, const QString& message) override {
        // The engine asks whether to leave a page that wants to stay as a confirm of
        // its own text; the page may always go.
        if (message == leaveQuestion()) {
            report("beforeunload", message);
            return true;
        }
        report("confirm", message);
        return false;
    }
    bool javaScriptPrompt(const QUrl&, const QString& message, const QString&, QString*) override {
        report("prompt", message);
        return false;
    }

    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        return window_->mayNavigate(url, type, isMainFrame);
    }

  private:
    void report(const char* kind, const QString& message) {
        window_->post(VYN_EVENT_PAGE_DIALOG, {{"kind", kind}, {"message", message}});
    }

    BrowserWindow* window_;
};

BrowserWindow::BrowserWindow(int number, BrowserContext& context, BrowserWindow* owner,
                             EventSink sink)
    : QWebEngineView(owner), number_(number), context_(context), sink_(std::move(sink)) {
    // An owned window is still a window of its own, kept above its owner by the system.
    setWindowFlag(Qt::Window, true);
    auto* page = new Page(context.profile(), this);
    setPage(page);
    connect(page, &QWebEnginePage::loadingChanged, this,
            [this](const QWebEngineLoadingInfo& info) { loadingChanged(info); });
    connect(page, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
        // A javascript: URL runs in the document and leaves it where it is.
        if (url.scheme().compare(QLatin1String("javascript"), Qt::CaseInsensitive) != 0) {
            documentUrl_ = url;
        }
        post(VYN_EVENT_URL_CHANGED, {{"url", url.toString()}});
    });
    connect(page, &QWebEnginePage::titleChanged, this, [this](const QString& title) {
        if (!callerTitle_) {
            setWindowTitle(title);
        }
        post(VYN_EVENT_TITLE_CHANGED, {{"title", title}});
    });
    connect(page, &QWebEnginePage::windowCloseRequested, this,
            [this] { post(VYN_EVENT_CLOSE_REQUESTED, {}); });
    connect(page, &QWebEnginePage::certificateError, this,
            [this](const QWebEngineCertificateError& error) {
                bool accepted = context_.trusts(error);
                QWebEngineCertificateError handle = error;
                if (accepted) {
                    handle.acceptCertificate();
                } else {
                    handle.rejectCertificate();
                }
                logMessage(kLogWarning, "window %d: certificate error %d for %s, %s\n", number_,
                           static_cast<int>(error.type()),
                           error.url().toString().toUtf8().constData(),
                           accepted ? "accepted (trusted certificate)" : "refused");
                post(VYN_EVENT_CERTIFICATE_ERROR, {{"url", error.url().toString()},
                                                   {"error", static_cast<int>(error.type())},
                                                   {"description", error.description()},
                                                   {"accepted", accepted}});
            });
    // The page may take the whole screen; the window reports it as its state.
    connect(page, &QWebEnginePage::fullScreenRequested, this,
            [this](QWebEngineFullScreenRequest request) {
                request.accept();
                if (request.toggleOn()) {
                    showFullScreen();
                } else {
                    showNormal();
                }
            });
    // No permission is granted; the page learns it at once, the caller through an event.
    connect(page, &QWebEnginePage::featurePermissionRequested, this,
            [this, page](const QUrl& origin, QWebEnginePage::Feature feature) {
                page->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
                post(VYN_EVENT_PERMISSION, {{"url", origin.toString()},
                                            {"feature", featureName(feature)},
                                            {"granted", false}});
            });
    // The window stays: the page is gone, and the next page starts a new renderer. Script
    // calls learn of it from the same signal, after this report.
    connect(page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
                logMessage(kLogWarning, "window %d: the renderer process ended (%s, %d)\n", number_,
                           terminationName(status), exitCode);
                rendererGone_ = true;
                watch_->restart(true);
                post(VYN_EVENT_RENDERER_GONE,
                     {{"reason", terminationName(status)}, {"exit_code", exitCode}});
                loading_ = false;
                if (replaceWith_) {
                    // The host ended a renderer that did not answer, for the page the program
                    // asked for: that page now loads in a new one, and what waits runs there.
                    const QUrl url = *replaceWith_;
                    replaceWith_.reset();
                    navigationRequested_ = true;
                    navigationStart_.start(kNavigationStartMs);
                    QTimer::singleShot(0, this, [this, url] { this->page()->setUrl(url); });
                    return;
                }
                // A load that was under way never finishes; what waited for it runs once every
                // receiver of this signal has seen it, and finds the renderer gone.
                navigationRequested_ = false;
                navigationStart_.stop();
                QTimer::singleShot(0, this, [this] {
                    if (idle()) {
                        runIdleActions();
                    }
                });
            });
    consoleNote_.setSingleShot(true);
    consoleNote_.setInterval(PageConsole::kPeriodMs);
    connect(&consoleNote_, &QTimer::timeout, this, [this] {
        if (const qint64 dropped = consoleBudget_.takeDropped()) {
            consoleDropped(dropped);
        }
    });
    stopReport_.setSingleShot(true);
    connect(&stopReport_, &QTimer::timeout, this, [this] { reportStop(); });
    navigationStart_.setSingleShot(true);
    connect(&navigationStart_, &QTimer::timeout, this, [this] {
        if (navigationRequested_ && !loading_) {
            logMessage(kLogInfo, "window %d: the requested navigation did not start\n", number_);
            navigationRequested_ = false;
            runIdleActions();
        }
    });
    watch_ = new RendererWatch(*page, kProbePace, [this](bool unresponsive) {
        logMessage(kLogWarning, "window %d: the renderer %s\n", number_,
                   unresponsive ? "stopped answering" : "answers again");
        post(unresponsive ? VYN_EVENT_RENDERER_UNRESPONSIVE : VYN_EVENT_RENDERER_RESPONSIVE, {});
        if (unresponsive) {
            endIfHung();
        }
    });
    renewKey();
    resize(kDefaultWidth, kDefaultHeight);
}

BrowserWindow::~BrowserWindow() {
    // Owned windows go first, so that each reports its own closing before its owner.
    for (BrowserWindow* child : findChildren<BrowserWindow*>(Qt::FindDirectChildrenOnly)) {
        delete child;
    }
    // Script calls still waiting learn of the closing from the window's destruction.
    resultWaiters_.clear();
    context_.pages().forget(number_);
    std::fill(token_.begin(), token_.end(), '\0');
    post(VYN_EVENT_CLOSED, {});
    // The event handlers of the base classes no longer reach this object.
    sink_ = nullptr;
}

int BrowserWindow::state() const {
    if (isMinimized()) {
        return VYN_STATE_MINIMIZED;
    }
    if (!isVisible()) {
        return VYN_STATE_HIDDEN;
    }
    if (isFullScreen()) {
        return VYN_STATE_FULLSCREEN;
    }
    if (isMaximized()) {
        return VYN_STATE_MAXIMIZED;
    }
    return VYN_STATE_NORMAL;
}

void BrowserWindow::revealPage() {
    if (quietLoad_) {
        quietLoad_ = false;
        page()->setVisible(isVisible());
    }
}

void BrowserWindow::quietWhileLoading(qint64 bytes) {
    // The engine hands a page of the host's scheme to the renderer 64 KiB at a time, and
    // a visible page is laid out and painted again after each piece, ever larger: a
    // large page is kept from rendering until its text is parsed, which takes it about
    // as long as the same page from a file.
    if (bytes >= kQuietPageBytes && isVisible() && page()->isVisible()) {
        quietLoad_ = true;
        page()->setVisible(false);
    }
}

void BrowserWindow::programLoads(const QUrl& url) {
    programLoad_ = url;
    QElapsedTimer now;
    now.start();
    programLoadAt_ = now.msecsSinceReference();
    endIfHung();
}

void BrowserWindow::givenWork() {
    watch_->gaveWork();
}

void BrowserWindow::probeBeforeLoad() {
    // Asked before the load, so that a renderer already hung is told from the new page busy
    // loading. A window that has loaded nothing has no page that could hang, and a probe
    // would make the engine set up a script world in its empty document for nothing.
    if (documents_ > 0) {
        watch_->probeNow();
    }
    // The new page is work of its own: it is asked at the busy pace while it loads.
    watch_->gaveWork();
}

void BrowserWindow::endIfHung() {
    // Only a renderer that stopped answering before the program asked holds the page back:
    // the page asked for may itself be busy while it loads, and is not ended for it.
    const qint64 since = watch_->unansweredSince();
    const qint64 pid = page()->renderProcessPid();
    if (!programLoad_ || replaceWith_ || !watch_->unresponsive() || since < 0 ||
        since > programLoadAt_ || pid <= 0) {
        return;
    }
    logMessage(kLogWarning,
               "window %d: its renderer (process %lld) does not answer; it is ended so that "
               "%s can load\n",
               number_, static_cast<long long>(pid), programLoad_->toString().toUtf8().constData());
    replaceWith_ = programLoad_;
    ::kill(static_cast<pid_t>(pid), SIGKILL);
}

void BrowserWindow::navigate(const QUrl& url) {
    revealPage();
    // A javascript: URL runs in the current document and a jump within the same document
    // loads nothing: neither would ever end a wait for the navigation.
    bool loads = url.scheme().compare(QLatin1String("javascript"), Qt::CaseInsensitive) != 0 &&
                 (!url.matches(page()->url(), QUrl::RemoveFragment) || !url.hasFragment());
    if (loads) {
        rendererGone_ = false;
        navigationRequested_ = true;
        navigationStart_.start(kNavigationStartMs);
        // A large page of the served folder comes through the same scheme as a page given
        // as text.
        quietWhileLoading(context_.folder().documentSize(url));
        probeBeforeLoad();
    }
    page()->setUrl(url);
    if (loads) {
        programLoads(url);
    }
}

void BrowserWindow::showHtml(QByteArray html) {
    rendererGone_ = false;
    quietWhileLoading(html.size());
    navigationRequested_ = true;
    navigationStart_.start(kNavigationStartMs);
    const QUrl url = context_.pages().put(number_, std::move(html));
    probeBeforeLoad();
    page()->setUrl(url);
    programLoads(url);
}

void BrowserWindow::whenIdle(std::function<void()> action) {
    if (idle()) {
        action();
        return;
    }
    idleActions_.push_back(std::move(action));
}

void BrowserWindow::runIdleActions() {
    std::vector<std::function<void()>> actions;
    actions.swap(idleActions_);
    for (auto& action : actions) {
        action();
    }
}

void BrowserWindow::renewKey() {
    scriptKey_ = bridge::newToken();
}

void BrowserWindow::awaitResult(const QString& id, ResultWaiter waiter) {
    auto early = earlyResults_.find(id);
    if (early != earlyResults_.end()) {
        QString text = std::move(early->second);
        earlyResults_.erase(early);
        earlyOrder_.erase(std::find(earlyOrder_.begin(), earlyOrder_.end(), id));
        waiter(&text);
        return;
    }
    resultWaiters_[id] = std::move(waiter);
}

void BrowserWindow::stopAwaiting(const QString& id) {
    resultWaiters_.erase(id);
}

void BrowserWindow::dropResultWaiters() {
    earlyResults_.clear();
    earlyOrder_.clear();
    std::map<QString, ResultWaiter> waiters;
    waiters.swap(resultWaiters_);
    for (auto& entry : waiters) {
        entry.second(nullptr);
    }
}

void BrowserWindow::acknowledge(qsizetype chars) {
    ++unacknowledged_;
    unacknowledgedChars_ += chars;
    if (acknowledging_) {
        return;
    }
    // One acknowledgement for all that the engine hands over in one go.
    acknowledging_ = true;
    QTimer::singleShot(0, this, [this] {
        acknowledging_ = false;
        page()->runJavaScript(bridge::ackScript(unacknowledged_, unacknowledgedChars_),
                              bridge::kRelayWorld);
        unacknowledged_ = 0;
        unacknowledgedChars_ = 0;
    });
}

void BrowserWindow::bridgeMessage(const QString& text) {
    // Not the relay's: nothing to acknowledge.
    if (drag_regions::take(*this, context_.secret(), text,
                           context_.origins().trusts(origins::of(page()->url())))) {
        return;
    }
    // Taken: the relay may hand on more.
    acknowledge(text.size());
    bool malformed = false;
    std::optional<bridge::Message> message = bridge::parse(text, malformed);
    if (message) {
        if (message->token == context_.secret()) {
            const bool isPost = message->kind == QLatin1String("post");
            if (isPost || message->kind == QLatin1String("call")) {
                bridge::Relayed relayed;
                if (!bridge::splitRelayed(message->body, relayed)) {
                    logMessage(kLogWarning, "window %d: a malformed bridge message was dropped\n",
                               number_);
                } else if (!context_.origins().trusts(relayed.origin)) {
                    untrustedCaller(relayed.origin, relayed.url, isPost ? nullptr : &relayed.text);
                } else if (isPost) {
                    post(VYN_EVENT_MESSAGE,
                         {{"url", documentUrl_.toString()}, {"text", relayed.text}});
                } else {
                    pageCall(relayed.text, relayed.origin, relayed.url);
                }
                return;
            }
        } else if (message->kind == QLatin1String("result") && message->token == scriptKey_) {
            // The body is the call's number, a colon, and the outcome.
            qsizetype colon = message->body.indexOf(QLatin1Char(':'));
            if (colon > 0) {
                QString id = message->body.left(colon);
                QString outcome = message->body.mid(colon + 1);
                auto waiter = resultWaiters_.find(id);
                if (waiter != resultWaiters_.end()) {
                    ResultWaiter done = std::move(waiter->second);
                    resultWaiters_.erase(waiter);
                    done(&outcome);
                    return;
                }
                // A promise that was already settled reports before the call's script
                // has answered that it waits; a late one of a call given up never is
                // claimed, so only the latest few are kept.
                constexpr std::size_t kEarlyResults = 8;
                if (earlyResults_.count(id) == 0) {
                    earlyOrder_.push_back(id);
                }
                earlyResults_[id] = std::move(outcome);
                if (earlyOrder_.size() > kEarlyResults) {
                    earlyResults_.erase(earlyOrder_.front());
                    earlyOrder_.erase(earlyOrder_.begin());
                }
                return;
            }
        }
    }
    // Another frame, or a script of the page without the bridge, wrote it.
    logMessage(kLogDebug, "window %d: a console message that is not the bridge's was dropped\n",
               number_);
}

void BrowserWindow::pageCall(const QString& body, const QString& origin, const QString& url) {
    QJsonObject call = QJsonDocument::fromJson(body.toUtf8()).object();
    QJsonValue id = call.value("id");
    QJsonValue name = call.value("name");
    QJsonValue args = call.value("args");
    if (!id.isDouble() || !name.isString() || !args.isArray()) {
        logMessage(kLogWarning, "window %d: a malformed call from the page was dropped\n", number_);
        return;
    }
    post(VYN_EVENT_CALL,
         {{"id", id}, {"name", name}, {"args", args}, {"origin", origin}, {"url", url}});
}

void BrowserWindow::untrustedCaller(const QString& origin, const QString& url,
                                    const QString* call) {
    if (!untrustedReported_) {
        untrustedReported_ = true;
        logMessage(kLogDebug,
                   "window %d: the page bridge refused the document %s: its origin %s is not "
                   "trusted by context %d\n",
                   number_, url.toUtf8().constData(),
                   origin.isEmpty() ? "(none)" : origin.toUtf8().constData(), context_.number());
    }
    if (call == nullptr) {
        return;  // a post is dropped
    }
    const QJsonValue id = QJsonDocument::fromJson(call->toUtf8()).object().value("id");
    if (!id.isDouble()) {
        return;
    }
    // The page's promise is rejected at once; the call never leaves the host.
    const QString message =
        QStringLiteral("window.vyn.call: this page's origin (%1) is not trusted by the application")
            .arg(origin.isEmpty() ? QStringLiteral("none") : origin);
    const QByteArray literal = QJsonDocument(QJsonArray{message}).toJson(QJsonDocument::Compact);
    page()->runJavaScript(QStringLiteral("window.vyn.fail(%1, %2)")
                              .arg(static_cast<qint64>(id.toDouble()))
                              .arg(QString::fromUtf8(literal.mid(1, literal.size() - 2))));
}

bool BrowserWindow::mayOpen(const QUrl& url) const {
    if (url.scheme() != QLatin1String(PageStore::scheme())) {
        return true;
    }
    const QString origin = origins::of(documentUrl_);
    return origin.isEmpty() || context_.ownOrigin(origin);
}

bool BrowserWindow::mayNavigate(const QUrl& url, QWebEnginePage::NavigationType type,
                                bool mainFrame) {
    // What the program itself loads is its own decision; everything a page starts, and every
    // step of a redirect, is checked. The program's own documents are never reached through
    // a redirect, nor opened by a document of another origin.
    const char* kind = type == QWebEnginePage::NavigationTypeRedirect ? "redirect" : "navigation";
    const char* why = "the navigation policy";
    if (type == QWebEnginePage::NavigationTypeTyped) {
        return true;
    }
    if (type == QWebEnginePage::NavigationTypeRedirect
            ? url.scheme() == QLatin1String(PageStore::scheme())
            : !mayOpen(url)) {
        why = "the host's scheme";
    } else if (!mainFrame || context_.origins().mayNavigate(url)) {
        // Frames inside a page are not subject to the policy.
        return true;
    }
    logMessage(kLogDebug, "window %d: %s to %s blocked by %s\n", number_, kind,
               url.toString().toUtf8().constData(), why);
    post(VYN_EVENT_NAVIGATION_BLOCKED, {{"url", url.toString()}, {"kind", kind}});
    return false;
}

void BrowserWindow::loadingChanged(const QWebEngineLoadingInfo& info) {
    const QString url = info.url().toString();
    switch (info.status()) {
        case QWebEngineLoadingInfo::LoadStartedStatus:
            reportStop();
            navigationRequested_ = false;
            navigationStart_.stop();
            loading_ = true;
            untrustedReported_ = false;
            rendererGone_ = false;
            // Deferred script results of the document being left never come.
            ++documents_;
            dropResultWaiters();
            post(VYN_EVENT_LOAD_STARTED, {{"url", url}});
            return;
        case QWebEngineLoadingInfo::LoadSucceededStatus:
            loadEnded();
            loading_ = false;
            revealPage();
            post(VYN_EVENT_LOAD_FINISHED, {{"url", url}, {"ok", true}, {"error", ""}});
            break;
        case QWebEngineLoadingInfo::LoadStoppedStatus:
            loadEnded();
            loading_ = false;
            revealPage();
            // Reported unless a download of it follows.
            reportStop();
            stoppedUrl_ = info.url();
            stopReport_.start(kDownloadFollowsMs);
            break;
        case QWebEngineLoadingInfo::LoadFailedStatus:
            loadEnded();
            loading_ = false;
            revealPage();
            post(VYN_EVENT_LOAD_FINISHED,
                 {{"url", url}, {"ok", false}, {"error", info.errorString()}});
            break;
    }
    if (idle()) {
        runIdleActions();
    }
}

void BrowserWindow::loadEnded() {
    if (!replaceWith_) {
        programLoad_.reset();
    }
    watch_->restart(false);
}

bool BrowserWindow::takeConsoleMessage() {
    QElapsedTimer now;
    now.start();
    qint64 dropped = 0;
    const bool taken = consoleBudget_.admit(now.msecsSinceReference(), dropped);
    if (dropped > 0) {
        consoleDropped(dropped);
    }
    if (!taken && !consoleNote_.isActive()) {
        // Told at the period's end even when nothing more comes.
        consoleNote_.start();
    }
    return taken;
}

void BrowserWindow::consoleDropped(qint64 dropped) {
    logMessage(kLogInfo, "window %d: %lld console messages of the page were dropped\n", number_,
               static_cast<long long>(dropped));
    if (PageConsole::reports(PageConsole::Warning)) {
        post(VYN_EVENT_CONSOLE, PageConsole::droppedEvent(dropped));
    }
}

void BrowserWindow::reportStop() {
    if (!stoppedUrl_) {
        return;
    }
    stopReport_.stop();
    QString url = stoppedUrl_->toString();
    stoppedUrl_.reset();
    post(VYN_EVENT_LOAD_FINISHED, {{"url", url}, {"ok", false}, {"error", "stopped"}});
}

void BrowserWindow::downloadStarted(const QUrl& url) {
    if (stoppedUrl_ && *stoppedUrl_ == url) {
        stopReport_.stop();
        stoppedUrl_.reset();
    }
}

void BrowserWindow::setCallerTitle(const QString& title) {
    callerTitle_ = true;
    setWindowTitle(title);
}

void BrowserWindow::openDevTools() {
    if (devTools_ == nullptr) {
        devTools_ = new QWebEngineView(this);
        devTools_->setWindowFlag(Qt::Window, true);
        devTools_->setAttribute(Qt::WA_DeleteOnClose);
        devTools_->setWindowTitle(QStringLiteral("Developer tools"));
        auto* devPage = new QWebEnginePage(context_.profile(), devTools_);
        devTools_->setPage(devPage);
        page()->setDevToolsPage(devPage);
        devTools_->resize(kDefaultWidth, kDefaultHeight);
    }
    devTools_->show();
    devTools_->raise();
    devTools_->activateWindow();
}

void BrowserWindow::closeNow() {
    closing_ = true;
    delete this;
}

void BrowserWindow::post(int code, QJsonObject text) {
    if (!sink_) {
        return;
    }
    text.insert("wv", number_);
    sink_(code, text);
}

void BrowserWindow::reportState() {
    int now = state();
    if (now != lastState_) {
        lastState_ = now;
        post(VYN_EVENT_STATE_CHANGED, {{"state", now}});
    }
}

void BrowserWindow::moveEvent(QMoveEvent* event) {
    QWebEngineView::moveEvent(event);
    post(VYN_EVENT_MOVED, {{"x", x()}, {"y", y()}});
}

void BrowserWindow::resizeEvent(QResizeEvent* event) {
    QWebEngineView::resizeEvent(event);
    post(VYN_EVENT_RESIZED, {{"w", width()}, {"h", height()}});
}

void BrowserWindow::changeEvent(QEvent* event) {
    QWebEngineView::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        reportState();
    }
}

void BrowserWindow::showEvent(QShowEvent* event) {
    QWebEngineView::showEvent(event);
    reportState();
}

void BrowserWindow::hideEvent(QHideEvent* event) {
    QWebEngineView::hideEvent(event);
    reportState();
}

void BrowserWindow::closeEvent(QCloseEvent* event) {
    if (closing_) {
        event->accept();
        return;
    }
    // The caller decides: the window stays until it is closed by command.
    event->ignore();
    post(VYN_EVENT_CLOSE_REQUESTED, {});
}
