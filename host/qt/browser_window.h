// One browser window: a web view with its page, reporting what happens to it as events.
#pragma once

#include <algorithm>

#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineWidgets/QWebEngineView>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "event_sink.h"
#include "page_console.h"

class BrowserContext;
class QWebEngineLoadingInfo;
class RendererWatch;

class BrowserWindow : public QWebEngineView {
  public:
    // A top-level window, or one owned by `owner` (kept above it, closed with it).
    BrowserWindow(int number, BrowserContext& context, BrowserWindow* owner, EventSink sink);
    ~BrowserWindow() override;

    int number() const { return number_; }
    BrowserContext& context() const { return context_; }
    // One of the VYN_STATE_* codes.
    int state() const;

    void navigate(const QUrl& url);
    // Shows a page given as text, served from the context's own scheme.
    void showHtml(QByteArray html);
    // Runs `action` once no navigation that this window was asked for is still loading,
    // so that scripts reach the new document. Dropped if the window closes first.
    void whenIdle(std::function<void()> action);
    // The page's renderer process ended and no page has been asked for since.
    bool rendererGone() const { return rendererGone_; }
    // The program asked something of the window: its renderer is soon asked whether it
    // still answers.
    void givenWork();

    // The secret under which the script calls of this window send their deferred
    // results. It stays the same from call to call, so that the text of a call's script
    // does not change and the engine compiles it once; renewKey() replaces it once a call
    // may have shown it to the page.
    const QString& scriptKey() const { return scriptKey_; }
    // A script call's script is on its way to the page, and its answer came back. While
    // one is on its way, the page's console reports of a failed parse are the call's own
    // (ScriptCall::parseFailure), not the page's.
    void scriptSent() { ++scriptsOnTheirWay_; }
    void scriptAnswered() { scriptsOnTheirWay_ = std::max(0, scriptsOnTheirWay_ - 1); }
    bool scriptsOnTheirWay() const { return scriptsOnTheirWay_ > 0; }
    void renewKey();
    // How many documents this window has begun to load; a script call that started in
    // another document than the current one waits for nothing.
    unsigned long long documents() const { return documents_; }

    // Where the deferred result of the script call `id` goes (the call's own number, under
    // the window's key). A result that came before its waiter is kept for it, a few at
    // most. A waiter is told null (no text) when the document it waits in is replaced;
    // when the window closes, waiters are dropped untold (a call learns of it from the
    // window's end).
    using ResultWaiter = std::function<void(const QString* text)>;
    void awaitResult(const QString& id, ResultWaiter waiter);
    void stopAwaiting(const QString& id);

    // A download of `url` started from this window: a navigation to it that was just
    // stopped is not reported as a failed load.
    void downloadStarted(const QUrl& url);

    void setCallerTitle(const QString& title);
    void setToken(std::string token) { token_ = std::move(token); }
    void openDevTools();
    // Closes for good: no close-requested event, the window is destroyed.
    void closeNow();

    void post(int code, QJsonObject text);

    // Whether the host takes one more console message of the page (ConsoleBudget).
    bool takeConsoleMessage();
    // `dropped` console messages of the page were not carried: reported as a CONSOLE event.
    void consoleDropped(qint64 dropped);

    // Whether the main frame (or a frame inside it) may go to `url`; a refusal is reported
    // as NAVIGATION_BLOCKED.
    bool mayNavigate(const QUrl& url, QWebEnginePage::NavigationType type, bool mainFrame = true);
    // Whether the document shown may open `url` (in itself, a frame or a new window): a
    // document of the host's scheme only when it is one of the program's own, or has no
    // origin to tell (the scheme itself still refuses any other initiator).
    bool mayOpen(const QUrl& url) const;

  protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    class Page;

    void reportState();
    void loadingChanged(const QWebEngineLoadingInfo& info);
    void bridgeMessage(const QString& text);
    void acknowledge(qsizetype chars);
    // A call of the page (its JSON text) from a trusted document, for the program.
    void pageCall(const QString& body, const QString& origin, const QString& url);
    // A post or call (`call` null for a post) from a document whose origin is not trusted:
    // a call is rejected in the page, and the document is reported once.
    void untrustedCaller(const QString& origin, const QString& url, const QString* call);
    void runIdleActions();
    void reportStop();
    void dropResultWaiters();
    void revealPage();
    // Keeps a page of the host's scheme of `bytes` bytes from rendering until it is parsed,
    // when it is large and the window is shown.
    void quietWhileLoading(qint64 bytes);
    bool idle() const { return !navigationRequested_ && !loading_; }
    // The program asked for `url`; a renderer that had stopped answering before is ended,
    // so that the page can load in a new one.
    void programLoads(const QUrl& url);
    void probeBeforeLoad();
    void endIfHung();
    void loadEnded();

    int number_;
    BrowserContext& context_;
    EventSink sink_;
    std::string token_;  // handed over by the caller; kept, never written anywhere
    bool callerTitle_ = false;
    bool closing_ = false;
    bool navigationRequested_ = false;
    bool loading_ = false;
    bool untrustedReported_ = false;  // for the current document
    bool rendererGone_ = false;
    bool quietLoad_ = false;  // the page is kept from rendering until its text is parsed
    int lastState_ = -1;
    std::vector<std::function<void()>> idleActions_;
    std::map<QString, ResultWaiter> resultWaiters_;
    std::map<QString, QString> earlyResults_;  // by call number, kept until claimed
    std::vector<QString> earlyOrder_;          // the oldest first, dropped beyond the bound
    QString scriptKey_;
    int scriptsOnTheirWay_ = 0;
    unsigned long long documents_ = 0;
    // Ends the wait for a requested navigation that never starts (one the engine turns
    // down, a download), so that scripts behind it are not held for ever.
    QTimer navigationStart_;
    QPointer<QWebEngineView> devTools_;
    // A stopped load not yet reported, and the timer that reports it.
    std::optional<QUrl> stoppedUrl_;
    // The address of the document shown (never a javascript: URL run in it).
    QUrl documentUrl_;
    // Bridge texts taken since the relay was last told.
    int unacknowledged_ = 0;
    qsizetype unacknowledgedChars_ = 0;
    bool acknowledging_ = false;
    QTimer stopReport_;
    ConsoleBudget consoleBudget_;
    QTimer consoleNote_;
    RendererWatch* watch_ = nullptr;  // the page's child
    // The page the program asked for last, until its load ends, and when it asked.
    std::optional<QUrl> programLoad_;
    qint64 programLoadAt_ = 0;
    // The page to load once the renderer that the host ended is gone.
    std::optional<QUrl> replaceWith_;
};
