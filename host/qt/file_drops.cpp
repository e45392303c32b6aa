#include "file_drops.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonArray>
#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QDropEvent>

#include "browser_context.h"
#include "browser_window.h"
#include "log.h"
#include "origin_policy.h"
#include "page_scripts.h"
#include "vynwebview.h"

FileDrops::FileDrops() {
    QCoreApplication::instance()->installEventFilter(this);
}

FileDrops::~FileDrops() {
    QCoreApplication::instance()->removeEventFilter(this);
}

namespace {

QJsonArray localPaths(const QMimeData* data) {
    QJsonArray paths;
    if (data != nullptr) {
        for (const QUrl& url : data->urls()) {
            if (url.isLocalFile()) {
                paths.append(url.toLocalFile());
            }
        }
    }
    return paths;
}

// Takes the local files' addresses out of a drag that started in one of the host's own
// pages. A page can give its drag any file: address it likes (a link, a text/uri-list of
// its own); dropped on a page, the engine would hand that page the file itself, and the
// host would report it as a file the user dropped.
void withoutLocalFiles(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls()) {
        return;
    }
    const QList<QUrl> urls = data->urls();
    QList<QUrl> kept;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) {
            kept.append(url);
        }
    }
    if (kept.size() == urls.size()) {
        return;
    }
    // The drag's own data, which the engine reads next: this process made it.
    auto* own = const_cast<QMimeData*>(data);
    if (kept.isEmpty()) {
        own->removeFormat(QStringLiteral("text/uri-list"));
    } else {
        own->setUrls(kept);
    }
}

}  // namespace

bool FileDrops::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if ((type != QEvent::DragEnter && type != QEvent::Drop) || !watched->isWidgetType()) {
        return false;
    }
    const auto* drop = static_cast<QDropEvent*>(event);
    if (drop->source() != nullptr) {
        // Dragged from inside the host, not from another program: no file the user chose.
        withoutLocalFiles(drop->mimeData());
        return false;
    }
    // The window itself takes the drops that the engine's widget inside it leaves; seen
    // there once, not again on their way through the window's children.
    auto* window = dynamic_cast<BrowserWindow*>(static_cast<QWidget*>(watched));
    if (window == nullptr) {
        return false;
    }
    if (type == QEvent::DragEnter) {
        // From another program, the files are read as the drag enters: by the drop the
        // engine has taken the data, and the drop's own copy may come empty.
        entered_ = window;
        enteredPaths_ = localPaths(drop->mimeData());
        return false;
    }
    QJsonArray paths = localPaths(drop->mimeData());
    if (paths.isEmpty() && entered_ == window) {
        paths = enteredPaths_;
    }
    entered_ = nullptr;
    enteredPaths_ = QJsonArray();
    if (!paths.isEmpty()) {
        // The point in the page's CSS pixels: in the widget that shows the page (below a
        // menu bar), at the page's zoom.
        const QWidget* content = window->focusProxy() != nullptr ? window->focusProxy() : window;
        const QPointF point = content->mapFromGlobal(window->mapToGlobal(drop->position()));
        dropped(*window, paths, point / window->zoomFactor());
    }
    return false;  // the page has its own drop too
}

void FileDrops::dropped(BrowserWindow& window, const QJsonArray& paths, const QPointF& page) {
    const QString origin = origins::of(window.page()->url());
    if (!window.context().origins().trusts(origin)) {
        logMessage(kLogDebug, "window %d: files dropped on a page of %s, which gets no paths\n",
                   window.number(), origin.toUtf8().constData());
        return;
    }
    const QJsonObject detail{{"paths", paths}, {"x", qRound(page.x())}, {"y", qRound(page.y())}};
    window.post(VYN_EVENT_FILES_DROPPED, detail);
    window.page()->runJavaScript(page_scripts::call(QStringLiteral("files_dropped.js"), detail));
}
