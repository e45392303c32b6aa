#include "downloads.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonObject>
#include <QtWebEngineCore/QWebEngineDownloadRequest>

#include "log.h"
#include "vynwebview.h"

Downloads::Downloads(EventSink sink, QString directory)
    : sink_(std::move(sink)), directory_(std::move(directory)) {}

QString Downloads::freeName(const QString& directory, const QString& name) {
    QString base = QFileInfo(name).fileName();
    if (base.isEmpty() || base == QLatin1String(".") || base == QLatin1String("..")) {
        base = QStringLiteral("download");
    }
    QDir dir(directory);
    if (!dir.exists(base)) {
        return base;
    }
    QFileInfo info(base);
    QString stem = info.completeBaseName();
    QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    for (int n = 2;; ++n) {
        QString candidate = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(suffix);
        if (!dir.exists(candidate)) {
            return candidate;
        }
    }
}

void Downloads::start(QWebEngineDownloadRequest* request, int wv) {
    EventSink sink = sink_;
    const int id = static_cast<int>(request->id());
    auto report = [sink, wv, id](const char* state, const QString& name, const QString& path,
                                 const QString& error) {
        sink(VYN_EVENT_DOWNLOAD, QJsonObject{{"wv", wv},
                                             {"id", id},
                                             {"state", state},
                                             {"name", name},
                                             {"path", path},
                                             {"error", error}});
    };
    const QString suggested = request->suggestedFileName();
    if (directory_.isEmpty()) {
        request->cancel();
        logMessage(kLogInfo, "window %d: download refused, no download directory\n", wv);
        report("refused", suggested, QString(),
               QStringLiteral("no download directory (VYN_HOST_DOWNLOAD_DIR)"));
        return;
    }
    const QString name = freeName(directory_, suggested);
    const QString path = QDir(directory_).absoluteFilePath(name);
    request->setDownloadDirectory(directory_);
    request->setDownloadFileName(name);
    QObject::connect(request, &QWebEngineDownloadRequest::isFinishedChanged, request,
                     [request, report, suggested, path] {
                         if (!request->isFinished()) {
                             return;
                         }
                         if (request->state() == QWebEngineDownloadRequest::DownloadCompleted) {
                             report("finished", suggested, path, QString());
                         } else {
                             QString error = request->interruptReasonString();
                             report("failed", suggested, path,
                                    error.isEmpty() ? QStringLiteral("cancelled") : error);
                         }
                     });
    report("started", suggested, path, QString());
    request->accept();
}
