// The window scripts of host/qt/page (drag regions, dropped files), compiled into the host
// as a Qt resource. Each file's text is one function expression; the host runs it as a
// call of that function with a configuration object.
#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QString>

namespace window_scripts {

// The script that calls the page script `name` (such as "drag_regions.js") with `config`.
QString call(const QString& name, const QJsonObject& config);

}  // namespace window_scripts
