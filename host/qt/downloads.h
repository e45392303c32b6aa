// Downloads started by pages: saved into the directory the host was given, each reported
// as it starts and ends. Without a directory every download is refused, and reported so.
#pragma once

#include <QtCore/QString>

#include "event_sink.h"

class QWebEngineDownloadRequest;

class Downloads {
  public:
    Downloads(EventSink sink, QString directory);

    // Takes over a download that a page of window `wv` started.
    void start(QWebEngineDownloadRequest* request, int wv);

    // `name` itself, or "stem (2).ext", "stem (3).ext", ... when a file of that name is
    // in `directory` already. Only the last component of `name` counts.
    static QString freeName(const QString& directory, const QString& name);

  private:
    EventSink sink_;
    QString directory_;
};
