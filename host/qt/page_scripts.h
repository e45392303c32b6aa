// The scripts the host puts into pages. Each is a file of host/qt/page, compiled into the
// host as a Qt resource, whose text is one function expression; the host runs it as a call
// of that function with the script's configuration object (the values the host fills in:
// limits, event names, keys), so that the file itself parses and loads as it is.
#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QString>

namespace page_scripts {

// The text of the page script file `name` (such as "bridge.js").
QString source(const QString& name);

// A configuration object as the JavaScript text of an object literal.
QString configText(const QJsonObject& config);

// The script that calls the page script `name` with `config`, or with no argument when
// `config` is empty.
QString call(const QString& name, const QJsonObject& config = {});

}  // namespace page_scripts
