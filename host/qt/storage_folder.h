// Where a persistent context keeps what its pages store (cookies, localStorage, IndexedDB,
// the cache): a folder given by name, under the user's data folder
// ($XDG_DATA_HOME/vynwebview/NAME, ~/.local/share by default), or by absolute path. The
// folder is locked while a context uses it, so that a second program (or a second context)
// that asks for it is refused instead of writing the same store at once.
#pragma once

#include <QtCore/QString>
#include <memory>

#include "host_requests.h"

class StorageFolder {
  public:
    // Creates the folder when it is missing and locks it; null, and `error` saying why,
    // when the name is not a plain name or absolute path, the folder cannot be made, or it
    // is locked by another user of it.
    static std::unique_ptr<StorageFolder> open(const QString& nameOrPath, QString& error);
    ~StorageFolder();
    StorageFolder(const StorageFolder&) = delete;
    StorageFolder& operator=(const StorageFolder&) = delete;

    const QString& path() const { return path_; }

  private:
    StorageFolder(QString path, int lockFd) : path_(std::move(path)), lockFd_(lockFd) {}

    QString path_;
    int lockFd_;  // holds the lock until closed
};

// The host request next_context: the storage of the next context made, held (and locked)
// from the request until new_context takes it.
class NextContextStorage {
  public:
    void addRequests(HostRequests& requests);
    // The folder for the context being made now; null: off the record.
    std::unique_ptr<StorageFolder> take() { return std::move(next_); }

  private:
    std::unique_ptr<StorageFolder> next_;
};
