// Files the host writes for the program (a page as PDF, an image of a page): written
// whole under their name or not at all, and a failure names its reason.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace file_output {

// Whether `path` names a file that can be written: an absolute path whose directory
// exists and which is not itself a directory. False with the reason in `error`.
bool checkTarget(const QString& path, QString& error);

// Writes `bytes` to a temporary file in the same directory and renames it to `path`, so
// that no reader ever sees a part of it. False with the reason in `error`.
bool write(const QString& path, const QByteArray& bytes, QString& error);

}  // namespace file_output
