// Downloads started by pages: saved into the directory the host was given, each reported
// as it starts and ends. Without a directory every download is refused, and reported so.
// Each download's file is created when it starts, under a cleaned name that no other file
// or link in the directory has, so that downloads of one name never share a file; a
// download that fails leaves no file behind.
#pragma once

#include <QtCore/QString>

#include "event_sink.h"

class QWebEngineDownloadRequest;

class Downloads {
  public:
    Downloads(EventSink sink, QString directory);

    // Takes over a download that a page of window `wv` started.
    void start(QWebEngineDownloadRequest* request, int wv);

    // Creates the file of a download suggested as `suggested` in `directory`: the cleaned
    // name, or "stem (2).ext", "stem (3).ext", ... when that name is taken (by a file or a
    // link). The name created; "" with `error` set when none could be.
    static QString reserve(const QString& directory, const QString& suggested, QString& error);

  private:
    EventSink sink_;
    QString directory_;
};
