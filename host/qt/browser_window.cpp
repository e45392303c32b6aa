#include "browser_window.h"

#include <QtCore/QJsonObject>
#include <QtGui/QCloseEvent>
#include <QtWebEngineCore/QWebEngineCertificateError>
#include <QtWebEngineCore/QWebEngineLoadingInfo>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineProfile>
#include <algorithm>

#include "browser_context.h"
#include "log.h"
#include "vynwebview.h"

namespace {

constexpr int kDefaultWidth = 800;
constexpr int kDefaultHeight = 600;

}  // namespace

// The page hands messages of the bridge to its window and keeps other console output in
// the host's log at debug level.
class BrowserWindow::Page : public QWebEnginePage {
  public:
    Page(QWebEngineProfile* profile, BrowserWindow* window)
        : QWebEnginePage(profile, window), window_(window) {}

  protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                  int line, const QString& source) override {
        const QString& prefix = BrowserContext::bridgePrefix();
        if (message.startsWith(prefix)) {
            window_->post(VYN_EVENT_MESSAGE,
                          {{"url", url().toString()}, {"text", message.mid(prefix.size())}});
            return;
        }
        logMessage(kLogDebug, "window %d console %d: %s (%s:%d)\n", window_->number(),
                   static_cast<int>(level), message.toUtf8().constData(),
                   source.toUtf8().constData(), line);
    }

  private:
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
    resize(kDefaultWidth, kDefaultHeight);
}

BrowserWindow::~BrowserWindow() {
    // Owned windows go first, so that each reports its own closing before its owner.
    for (BrowserWindow* child : findChildren<BrowserWindow*>(Qt::FindDirectChildrenOnly)) {
        delete child;
    }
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

void BrowserWindow::navigate(const QUrl& url) {
    // A jump within the same document loads nothing, so nothing would end the wait.
    if (!url.matches(page()->url(), QUrl::RemoveFragment) || !url.hasFragment()) {
        navigationRequested_ = true;
    }
    page()->setUrl(url);
}

void BrowserWindow::showHtml(const QString& html) {
    navigationRequested_ = true;
    page()->setHtml(html);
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

void BrowserWindow::loadingChanged(const QWebEngineLoadingInfo& info) {
    const QString url = info.url().toString();
    switch (info.status()) {
        case QWebEngineLoadingInfo::LoadStartedStatus:
            navigationRequested_ = false;
            loading_ = true;
            post(VYN_EVENT_LOAD_STARTED, {{"url", url}});
            return;
        case QWebEngineLoadingInfo::LoadSucceededStatus:
            loading_ = false;
            post(VYN_EVENT_LOAD_FINISHED, {{"url", url}, {"ok", true}, {"error", ""}});
            break;
        case QWebEngineLoadingInfo::LoadFailedStatus:
        case QWebEngineLoadingInfo::LoadStoppedStatus: {
            loading_ = false;
            QString error = info.status() == QWebEngineLoadingInfo::LoadStoppedStatus
                                ? QStringLiteral("stopped")
                                : info.errorString();
            post(VYN_EVENT_LOAD_FINISHED, {{"url", url}, {"ok", false}, {"error", error}});
            break;
        }
    }
    if (idle()) {
        runIdleActions();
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
