// The file name a download is saved under, made from the name the page suggests: one
// plain component that every file system takes and that shows as it is.
#pragma once

#include <QtCore/QString>

namespace download_name {

// Names are at most this many bytes of UTF-8.
constexpr int kMaxBytes = 200;

// The last component of `suggested`, without control characters and escape sequences,
// bidirectional controls, path separators and characters that Windows refuses; without
// leading dots and spaces or trailing dots and spaces; a name Windows reserves (CON,
// COM1, ...) gets a leading "_"; longer names are cut to kMaxBytes, keeping the
// extension. "download" when nothing is left.
QString clean(const QString& suggested);

// "stem (n).ext" for the cleaned name `name`, within kMaxBytes as well.
QString numbered(const QString& name, int n);

}  // namespace download_name
