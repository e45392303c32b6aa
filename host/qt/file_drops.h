// Files dropped on a window's page from outside (a file manager, say). The page gets its
// drop as ever (with names and sizes), and then, when its document's origin is trusted,
// the full paths: the program as FILES_DROPPED {"wv", "paths", "x", "y"} and the page as
// the event "vyn-files-dropped" (page/files_dropped.js). A page of another origin learns
// no path. A drop never takes the window to the dropped file (the context's settings).
#pragma once

#include <QtCore/QJsonArray>
#include <QtCore/QObject>
#include <QtCore/QPointF>
#include <QtCore/QPointer>

class BrowserWindow;

// Watches the drops on every window of the host, from the application: a window hands a
// drop on to the engine inside it before any filter of its own would see it.
class FileDrops : public QObject {
  public:
    FileDrops();
    ~FileDrops() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    static void dropped(BrowserWindow& window, const QJsonArray& paths, const QPointF& page);

    // The window a drag entered last, and the files it carries.
    QPointer<BrowserWindow> entered_;
    QJsonArray enteredPaths_;
};
