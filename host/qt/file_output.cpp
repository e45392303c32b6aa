#include "file_output.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>

namespace file_output {

bool checkTarget(const QString& path, QString& error) {
    if (path.isEmpty() || !QDir::isAbsolutePath(path)) {
        error = QStringLiteral("the path \"%1\" is not absolute").arg(path);
        return false;
    }
    QFileInfo file(path);
    QFileInfo directory(file.absolutePath());
    if (!directory.isDir()) {
        error = QStringLiteral("the directory %1 does not exist").arg(directory.filePath());
        return false;
    }
    if (file.isDir()) {
        error = QStringLiteral("%1 is a directory").arg(path);
        return false;
    }
    return true;
}

bool write(const QString& path, const QByteArray& bytes, QString& error) {
    if (!checkTarget(path, error)) {
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

}  // namespace file_output
