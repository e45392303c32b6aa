// The host's own URL scheme, from which pages given as text (set_html) are served out of
// the host's memory: vyn://page/WINDOW/SERIAL. Every such page has the origin vyn://page,
// is a secure context, and its relative URLs resolve inside vyn://page, where nothing but
// the pages themselves is found.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtWebEngineCore/QWebEngineUrlSchemeHandler>
#include <map>

class QIODevice;
class QWebEngineUrlRequestJob;

// Registers the scheme with the engine; must run before the application object exists.
void registerPageScheme();

// A script for the end of every document's parse (in a world of its own, where no page
// script reaches its console), and whether a console message is the one it writes. A
// page may write the same message: all it can do with it is to be shown a moment early.
QString pageParsedScript();
bool isPageParsedMessage(const QString& message);

// Answers `job` with `body` (open, a child of the job) of `size` bytes and media `type`, so
// that any Range header of the request is served right and none can harm the engine: one
// range within the body is sent as asked, one beyond it fails the request, and any other
// header gives the whole body.
void replyWithBody(QWebEngineUrlRequestJob* job, const QByteArray& type, QIODevice* body,
                   qint64 size);

// The pages of one context, each under the address it was given.
class PageStore : public QWebEngineUrlSchemeHandler {
  public:
    static const QByteArray& scheme();
    // The origin of every page given as text.
    static QString origin();

    // Keeps `html` as the one page of window `wv` and answers its new address; the
    // window's earlier page is forgotten.
    QUrl put(int wv, QByteArray html);
    void forget(int wv);

    void requestStarted(QWebEngineUrlRequestJob* job) override;

  private:
    struct Page {
        QString path;
        QByteArray html;
    };
    std::map<int, Page> pages_;
    unsigned long long serial_ = 0;
};
