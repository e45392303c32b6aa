#include "page_scheme.h"

#include <QtCore/QBuffer>
#include <QtWebEngineCore/QWebEngineUrlRequestJob>
#include <QtWebEngineCore/QWebEngineUrlScheme>

#include "byte_range.h"
#include "log.h"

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

void replyWithBody(QWebEngineUrlRequestJob* job, const QByteArray& type, QIODevice* body,
                   qint64 size) {
    const QByteArray header = byte_range::rangeHeader(job->requestHeaders());
    const byte_range::Judgement range = byte_range::judge(header, size);
    switch (range.kind) {
        case byte_range::Judgement::None:
            job->reply(type, body);
            return;
        case byte_range::Judgement::Satisfiable: {
            // The engine moves to the start of a range that names one; a suffix range it
            // leaves where the body is.
            auto* sized = new byte_range::SizedBody(body, size, job);
            sized->seek(range.first);
            job->reply(type, sized);
            return;
        }
        case byte_range::Judgement::Ignored:
            job->reply(type, new byte_range::WholeBody(body, job));
            return;
        case byte_range::Judgement::Unsatisfiable:
            // The engine's interface has no 416 to answer with.
            logMessage(kLogDebug, "%s: the range \"%s\" lies beyond its %lld bytes\n",
                       job->requestUrl().toString().toUtf8().constData(), header.constData(),
                       static_cast<long long>(size));
            job->fail(QWebEngineUrlRequestJob::RequestFailed);
            return;
    }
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
                replyWithBody(job, QByteArrayLiteral("text/html;charset=utf-8"), body,
                              entry.second.html.size());
                return;
            }
        }
    }
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
}
