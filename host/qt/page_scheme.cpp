#include "page_scheme.h"

#include <QtCore/QBuffer>
#include <QtWebEngineCore/QWebEngineUrlRequestJob>
#include <QtWebEngineCore/QWebEngineUrlScheme>

namespace {

const QString kHost = QStringLiteral("page");
const QString kParsed = QStringLiteral("\x01vyn\x01parsed");

}  // namespace

const QByteArray& PageStore::scheme() {
    static const QByteArray name = QByteArrayLiteral("vyn");
    return name;
}

QString PageStore::origin() {
    return QString::fromLatin1(scheme()) + QLatin1String("://") + kHost;
}

void registerPageScheme() {
    QWebEngineUrlScheme scheme(PageStore::scheme());
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Secure, as a page from a file or from https would be: the page may use every
    // interface that needs a secure context. Fetches and module scripts of a served folder
    // need the scheme to take part in CORS.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QString pageParsedScript() {
    return QStringLiteral("console.log('\\u0001vyn\\u0001parsed');");
}

bool isPageParsedMessage(const QString& message) {
    return message == kParsed;
}

QUrl PageStore::put(int wv, QByteArray html) {
    Page& page = pages_[wv];
    page.path = QStringLiteral("/%1/%2").arg(wv).arg(++serial_);
    page.html = std::move(html);
    QUrl url;
    url.setScheme(QString::fromLatin1(scheme()));
    url.setHost(kHost);
    url.setPath(page.path);
    return url;
}

void PageStore::forget(int wv) {
    pages_.erase(wv);
}

void PageStore::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (url.host() == kHost) {
        for (const auto& entry : pages_) {
            if (entry.second.path == url.path()) {
                // The buffer shares the page's bytes; it goes with the job.
                auto* body = new QBuffer(job);
                body->setData(entry.second.html);
                body->open(QIODevice::ReadOnly);
                job->reply(QByteArrayLiteral("text/html;charset=utf-8"), body);
                return;
            }
        }
    }
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
}
