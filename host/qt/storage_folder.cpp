#include "storage_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonObject>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The per-user data folder: $XDG_DATA_HOME when it is an absolute path, else
// ~/.local/share.
QString userDataFolder() {
    const QString xdg = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) {
        return xdg;
    }
    return QDir::homePath() + QStringLiteral("/.local/share");
}

bool plainName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

}  // namespace

std::unique_ptr<StorageFolder> StorageFolder::open(const QString& nameOrPath, QString& error) {
    QString path;
    if (QDir::isAbsolutePath(nameOrPath)) {
        path = QDir::cleanPath(nameOrPath);
    } else if (plainName(nameOrPath)) {
        path = userDataFolder() + QStringLiteral("/vynwebview/") + nameOrPath;
    } else {
        error = QStringLiteral("\"%1\" is neither a name (without \"/\") nor an absolute path")
                    .arg(nameOrPath);
        return nullptr;
    }
    // Private to the user: what pages store is theirs (logins, say).
    if (!QDir().mkpath(path) || !QFileInfo(path).isDir()) {
        error = QStringLiteral("cannot make the storage folder %1").arg(path);
        return nullptr;
    }
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray lockPath = QFile::encodeName(path + QStringLiteral("/vynwebview.lock"));
    int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = QStringLiteral("cannot open the lock file of the storage folder %1: %2")
                    .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int reason = errno;
        ::close(fd);
        error = reason == EWOULDBLOCK
                    ? QStringLiteral(
                          "the storage folder %1 is in use by another program or "
                          "context; a store is used by one at a time")
                          .arg(path)
                    : QStringLiteral("cannot lock the storage folder %1: %2")
                          .arg(path, QString::fromLocal8Bit(std::strerror(reason)));
        return nullptr;
    }
    return std::unique_ptr<StorageFolder>(new StorageFolder(path, fd));
}

StorageFolder::~StorageFolder() {
    ::close(lockFd_);
}

void NextContextStorage::addRequests(HostRequests& requests) {
    requests.add(protocol::HostOp::NextContext, [this](HostRequest& request,
                                                       const HostRequests::Reply& reply) {
        QString storage;
        if (!request.text("storage", storage)) {
            return HostRequests::refuse(reply, request.error());
        }
        // An earlier folder not taken yet is let go first: asking twice for the
        // same one is no conflict.
        next_.reset();
        QString error;
        next_ = StorageFolder::open(storage, error);
        if (next_ == nullptr) {
            return HostRequests::refuse(reply, QStringLiteral("next_context: %1").arg(error));
        }
        HostRequests::answer(reply, QJsonObject{{"storage", next_->path()}});
    });
}
