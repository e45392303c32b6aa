#include "served_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonObject>
#include <QtWebEngineCore/QWebEngineUrlRequestJob>
#include <climits>
#include <cstdlib>
#include <memory>

#include "host_requests.h"
#include "log.h"
#include "origin_policy.h"
#include "page_scheme.h"
#include "page_scripts.h"

namespace {

// Owns a file descriptor until it is handed on.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // Two copies would close the same number twice, the second time perhaps a file opened since.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

// The path a descriptor was opened as, after every link was followed.
QByteArray openedPath(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    // readlink() adds no terminating NUL, so the length comes from its result. A result that fills
    // the buffer may be cut short and counts as a failure; serve() refuses the empty path returned
    // then.
    ssize_t length = ::readlink(link, target, sizeof target);
    return length > 0 && static_cast<size_t>(length) < sizeof target
               ? QByteArray(target, static_cast<qsizetype>(length))
               : QByteArray();
}

struct Refusal {
    QWebEngineUrlRequestJob::Error error;
    const char* reason;
};

// The file path below the root that an encoded URL path names, or the reason it names
// none. Encoded separators, backslashes, NUL and dot segments are refused outright rather
// than interpreted: the engine has already resolved every dot segment a URL may have, so
// one that still arrives was written to escape.
bool relativePath(const QString& encoded, QByteArray& out, Refusal& refusal) {
    // Lower case finds %2F as well as %2f. The search has to come before decoding: afterwards an
    // encoded slash looks like a real one, and "a%2fb" would pass as two segments.
    const QString lower = encoded.toLower();
    if (lower.contains(QLatin1String("%2f")) || lower.contains(QLatin1String("%5c")) ||
        lower.contains(QLatin1String("%00")) || encoded.contains(QLatin1Char('\\'))) {
        refusal = {QWebEngineUrlRequestJob::RequestDenied, "an encoded separator or a backslash"};
        return false;
    }
    // Decoded once, and before splitting: "%2e%2e" becomes ".." and meets the dot test below,
    // while "%252e" becomes the literal text "%2e".
    const QByteArray decoded = QByteArray::fromPercentEncoding(encoded.toUtf8());
    QByteArray path;
    for (const QByteArray& segment : decoded.split('/')) {
        if (segment == "." || segment == "..") {
            refusal = {QWebEngineUrlRequestJob::RequestDenied, "a dot segment"};
            return false;
        }
        // Leading and doubled slashes leave empty segments: "//css///a.css" comes out as
        // "/css/a.css".
        if (segment.isEmpty()) {
            continue;
        }
        path += '/' + segment;
    }
    // A path that ends in a slash names that directory's index: "/docs/" gives "/docs/index.html"
    // and "/" gives "/index.html". "/docs" stays as it is, and serve() then finds a directory and
    // answers not found.
    if (decoded.isEmpty() || decoded.endsWith('/')) {
        path += "/index.html";
    }
    out = path;
    return true;
}

}  // namespace

ServedFolder::ServedFolder(int context)
    : context_(context), host_(QStringLiteral("app-%1").arg(context)) {}

QString ServedFolder::origin() const {
    return QString::fromLatin1(PageStore::scheme()) + QLatin1String("://") + host_;
}

// The root changes only after both checks pass, so a call refused by them leaves the earlier
// folder in place.
bool ServedFolder::setRoot(const QString& root, QString& error) {
    if (!QDir::isAbsolutePath(root)) {
        error = QStringLiteral("serve: member \"root\" must be an absolute path");
        return false;
    }
    QFileInfo info(root);
    if (!info.isDir()) {
        error = QStringLiteral("serve: \"%1\" is not a directory").arg(root);
        return false;
    }
    // Links in the root itself are resolved here because serve() compares this text with the path
    // the system reports for an open file, where links are already followed. With a link kept in
    // it, files below the root would seem to lie outside.
    root_ = QFile::encodeName(info.canonicalFilePath());
    if (root_.endsWith('/')) {
        root_.chop(1);  // the root of the file system
    }
    return true;
}

void ServedFolder::serve(QWebEngineUrlRequestJob* job) const {
    const QUrl url = job->requestUrl();
    auto refuse = [&](QWebEngineUrlRequestJob::Error error, const char* reason) {
        logMessage(kLogDebug, "context %d: %s refused (%s)\n", context_,
                   url.toString().toUtf8().constData(), reason);
        job->fail(error);
    };
    if (!serving()) {
        return refuse(QWebEngineUrlRequestJob::UrlNotFound, "no folder is served");
    }
    const QByteArray method = job->requestMethod();
    if (method != "GET" && method != "HEAD") {
        return refuse(QWebEngineUrlRequestJob::RequestDenied, "only GET and HEAD are answered");
    }
    QByteArray relative;
    Refusal refusal{};
    if (!relativePath(url.path(QUrl::FullyEncoded), relative, refusal)) {
        return refuse(refusal.error, refusal.reason);
    }
    // Non-blocking, so that opening a FIFO cannot hold the host; no controlling terminal
    // from a terminal device. Neither matters for a regular file, the only kind served.
    Descriptor fd(
        ::open((root_ + relative).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        return errno == ENOENT || errno == ENOTDIR
                   ? refuse(QWebEngineUrlRequestJob::UrlNotFound, "no such file")
                   : refuse(QWebEngineUrlRequestJob::RequestDenied, "the file cannot be opened");
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        return refuse(QWebEngineUrlRequestJob::RequestFailed, "the file cannot be read");
    }
    if (S_ISDIR(status.st_mode)) {
        return refuse(QWebEngineUrlRequestJob::UrlNotFound, "a directory");
    }
    if (!S_ISREG(status.st_mode)) {
        return refuse(QWebEngineUrlRequestJob::RequestDenied, "not a regular file");
    }
    // What was opened, after the system followed every link on the way, must lie inside
    // the root: a link that leads out is refused however it was reached.
    const QByteArray opened = openedPath(fd.get());
    if (!opened.startsWith(root_ + '/')) {
        return refuse(QWebEngineUrlRequestJob::RequestDenied, "it lies outside the folder");
    }
    auto file = std::make_unique<QFile>(job);
    if (!file->open(fd.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        return refuse(QWebEngineUrlRequestJob::RequestFailed, "the file cannot be read");
    }
    fd.release();
    // The file goes with the job, which reads it as the engine asks.
    replyWithBody(job, mediaTypeOf(relative), file.release(), static_cast<qint64>(status.st_size));
}

// Applies the same path rules as serve(), so "/" gives the size of index.html. The order of the
// tests matters, as mediaTypeOf() needs the path that relativePath() fills in.
qint64 ServedFolder::documentSize(const QUrl& url) const {
    QByteArray relative;
    Refusal refusal{};
    if (!serving() || url.host() != host_ ||
        !relativePath(url.path(QUrl::FullyEncoded), relative, refusal) ||
        !mediaTypeOf(relative).startsWith("text/html")) {
        return -1;
    }
    struct stat status {};
    if (::stat((root_ + relative).constData(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return -1;
    }
    return static_cast<qint64>(status.st_size);
}

QByteArray mediaTypeOf(const QByteArray& path) {
    static const struct {
        const char* extension;
        const char* type;
    } kTypes[] = {
        {"html", "text/html;charset=utf-8"},
        {"htm", "text/html;charset=utf-8"},
        {"css", "text/css;charset=utf-8"},
        {"js", "text/javascript;charset=utf-8"},
        {"mjs", "text/javascript;charset=utf-8"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"txt", "text/plain;charset=utf-8"},
        {"csv", "text/csv;charset=utf-8"},
        {"xml", "application/xml"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"avif", "image/avif"},
        {"ico", "image/x-icon"},
        {"bmp", "image/bmp"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"otf", "font/otf"},
        {"mp4", "video/mp4"},
        {"webm", "video/webm"},
        {"ogv", "video/ogg"},
        {"mp3", "audio/mpeg"},
        {"ogg", "audio/ogg"},
        {"oga", "audio/ogg"},
        {"wav", "audio/wav"},
        {"flac", "audio/flac"},
        {"wasm", "application/wasm"},
        {"pdf", "application/pdf"},
    };
    // Only a dot after the last slash begins an extension: in "/v1.2/readme" the dot is at 3 and
    // the slash at 5, so the generic type is returned. With neither present both are -1 and the
    // result is the same.
    const qsizetype slash = path.lastIndexOf('/');
    const qsizetype dot = path.lastIndexOf('.');
    if (dot > slash) {
        const QByteArray extension = path.mid(dot + 1).toLower();
        for (const auto& entry : kTypes) {
            if (extension == entry.extension) {
                return entry.type;
            }
        }
    }
    return "application/octet-stream";
}

QString folderFetchSource() {
    return page_scripts::call(QStringLiteral("folder_fetch.js"));
}

bool ContextScheme::ownOrigin(const QString& origin) const {
    return origin == PageStore::origin() || (folder_.serving() && origin == folder_.origin());
}

void ContextScheme::requestStarted(QWebEngineUrlRequestJob* job) {
    // Only the program's own loads (which have no initiator) and its own documents reach
    // the scheme: the engine answers any other origin's request as if it were allowed
    // (the scheme takes part in CORS, so that modules and fetch work), and would let any
    // page read the program's pages and files, or open them in a frame or window of its
    // own to drive them.
    const QUrl initiator = job->initiator();
    // The developer tools that the program opens read the documents they inspect.
    const bool tools = initiator.scheme() == QLatin1String("devtools");
    if (!initiator.isEmpty() && !tools && !ownOrigin(origins::of(initiator))) {
        logMessage(kLogDebug, "%s refused: requested by %s\n",
                   job->requestUrl().toString().toUtf8().constData(),
                   initiator.toString().toUtf8().constData());
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    if (job->requestUrl().host() == folder_.host()) {
        folder_.serve(job);
    } else {
        pages_.requestStarted(job);
    }
}

void addFolderOps(HostRequests& requests, const ContextLookup& find) {
    requests.add(protocol::HostOp::Serve,
                 [find](HostRequest& request, const HostRequests::Reply& reply) {
                     BrowserContext* context = requestedContext(request, find);
                     QString root, error;
                     if (context == nullptr || !request.text("root", root)) {
                         return HostRequests::refuse(reply, request.error());
                     }
                     if (!context->folder().setRoot(root, error)) {
                         return HostRequests::refuse(reply, error);
                     }
                     // The origin depends on the context's number alone, so serving another folder
                     // later keeps it. It is trusted before the answer goes out, so a page opened
                     // on that answer already has the bridge.
                     const QString origin = context->folder().origin();
                     // The context's own folder may use the bridge.
                     context->origins().trust(origin);
                     logMessage(kLogInfo, "context %d serves %s as %s\n", context->number(),
                                root.toUtf8().constData(), origin.toUtf8().constData());
                     HostRequests::answer(reply, QJsonObject{{"origin", origin}});
                 });
}
