/*
 * Takes a page's download from its request to its last event. The name is claimed on disk first,
 * then the request is pointed at that file, its signals are connected, "started" is reported and
 * the request accepted. A download turned away before that gets a single "refused" or "failed"
 * event and no "started". The handlers keep copies of what they need, so they do not reach back
 * into the object that set them up.
 */
#include "downloads.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonObject>
#include <QtWebEngineCore/QWebEngineDownloadRequest>
#include <memory>

#include "download_name.h"
#include "log.h"
#include "vynwebview.h"

namespace {

// Names tried before a download is given up as having no free name.
constexpr int kMaxNumbered = 10000;

}  // namespace

Downloads::Downloads(EventSink sink, QString directory)
    : sink_(std::move(sink)), directory_(std::move(directory)) {}

QString Downloads::reserve(const QString& directory, const QString& suggested, QString& error) {
    const QString name = download_name::clean(suggested);
    QDir dir(directory);
    // The first try is the plain name, so numbering begins at 2: "a.txt", then "a (2).txt". The
    // file is left empty on return and holds the name until the download writes to it.
    for (int n = 1; n <= kMaxNumbered; ++n) {
        QString candidate = n == 1 ? name : download_name::numbered(name, n);
        QFile file(dir.absoluteFilePath(candidate));
        // Created here and now or not at all: a file of that name, or a link planted
        // under it (even one that leads nowhere), makes the next name be tried.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            return candidate;
        }
        // Nothing stands under the name, so the failure has another cause, such as a missing
        // permission, and further names would not help. The link test is separate because exists()
        // follows links and is false for one that leads nowhere.
        if (!QFileInfo(file.fileName()).isSymLink() && !QFileInfo::exists(file.fileName())) {
            error = QStringLiteral("cannot create %1 in the download directory: %2")
                        .arg(candidate, file.errorString());
            return QString();
        }
    }
    error = QStringLiteral("no free name for %1 in the download directory").arg(name);
    return QString();
}

void Downloads::start(QWebEngineDownloadRequest* request, int wv) {
    EventSink sink = sink_;
    const int id = static_cast<int>(request->id());
    // "name" carries the page's suggestion even when the file is called otherwise; "path" tells
    // where it was saved and is empty when no file was created.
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
    // Checked for each download, since the directory can vanish while the host runs; it is not
    // created here.
    if (!QFileInfo(directory_).isDir()) {
        request->cancel();
        report("failed", suggested, QString(),
               QStringLiteral("the download directory does not exist"));
        return;
    }
    QString error;
    const QString name = reserve(directory_, suggested, error);
    if (name.isEmpty()) {
        request->cancel();
        logMessage(kLogWarning, "window %d: download failed: %s\n", wv, error.toUtf8().constData());
        report("failed", suggested, QString(), error);
        return;
    }
    const QString path = QDir(directory_).absoluteFilePath(name);
    // The request takes its directory and file name only before it is accepted.
    request->setDownloadDirectory(directory_);
    request->setDownloadFileName(name);
    // Ends once: finished, or failed with the partial file removed. An interrupted download
    // is not resumed: it is cancelled and reported as failed.
    auto ended = std::make_shared<bool>(false);
    auto end = [request, report, suggested, path, ended] {
        if (*ended) {
            return;
        }
        auto state = request->state();
        if (state == QWebEngineDownloadRequest::DownloadCompleted) {
            *ended = true;
            report("finished", suggested, path, QString());
            return;
        }
        // Other states, such as the change to in progress on acceptance, are no ending.
        if (state != QWebEngineDownloadRequest::DownloadCancelled &&
            state != QWebEngineDownloadRequest::DownloadInterrupted) {
            return;
        }
        *ended = true;
        // Read before cancel(), which may change the reason. The flag is already set by then, so a
        // state change that cancel() signals re-enters the handler and returns at once instead of
        // reporting twice.
        QString reason = request->interruptReasonString();
        if (state == QWebEngineDownloadRequest::DownloadInterrupted) {
            request->cancel();
        }
        // Also removes the empty file that reserve() made, if nothing was written yet, and so
        // frees the name.
        QFile::remove(path);
        report("failed", suggested, path,
               reason.isEmpty() || request->interruptReason() == QWebEngineDownloadRequest::NoReason
                   ? QStringLiteral("cancelled")
                   : reason);
    };
    QObject::connect(request, &QWebEngineDownloadRequest::stateChanged, request, end);
    QObject::connect(request, &QWebEngineDownloadRequest::isFinishedChanged, request, end);
    // Reported before accept(), so that "started" precedes any ending, however quickly the
    // download ends.
    report("started", suggested, path, QString());
    request->accept();
}
