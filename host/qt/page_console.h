// The page's console as the caller sees it: console.* calls, uncaught errors and unhandled
// promise rejections at or above a level the caller chooses (the host request "console")
// become CONSOLE events. The level holds for every window of the host.
#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QString>

#include "host_requests.h"

class PageConsole {
  public:
    // The levels, lowest first; the engine's message levels have the same numbers.
    enum Level : int { Info = 0, Warning = 1, Error = 2, Off = 3 };

    explicit PageConsole(HostRequests& requests);

    // Whether a message of the engine's level `level` is reported.
    static bool reports(int level);
    // The event text of one console message.
    static QJsonObject event(int level, const QString& message, const QString& source, int line);

    static const char* levelName(int level);
};
