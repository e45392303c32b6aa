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
    // The period over which the page's console messages are counted.
    static constexpr int kPeriodMs = 1000;

    explicit PageConsole(HostRequests& requests);

    // Whether a message of the engine's level `level` is reported.
    static bool reports(int level);
    // The event text of one console message.
    static QJsonObject event(int level, const QString& message, const QString& source, int line);

    static const char* levelName(int level);

    // The script that holds every document's console to the host's pace (console_gate.js).
    static QString gateScript();
    // Takes the place that the gate put at the start of a message it let through off
    // `message` into `source` and `line`; a message the gate wrote without one has none.
    static void takePlace(QString& message, QString& source, int& line);
    // Whether `message` is the gate's note of messages it dropped, and how many.
    static bool droppedNote(const QString& message, qint64& dropped);
    // The CONSOLE event that tells of `dropped` messages of a window that were not carried.
    static QJsonObject droppedEvent(qint64 dropped);
};

// The console messages the host takes from one window in a period: those of the documents
// the gate does not hold (a frame's console made before any script of the frame ran,
// uncaught errors) are bounded here, past the gate's own bounds. The rest are dropped and
// counted.
class ConsoleBudget {
  public:
    // Whether one more message is taken at `nowMs` (a monotonic clock). `dropped` is set
    // to the count dropped in the period before, when this one starts a new period.
    bool admit(qint64 nowMs, qint64& dropped);
    // The messages dropped so far in this period, handed over once.
    qint64 takeDropped();

  private:
    qint64 start_ = -1;
    qint64 taken_ = 0;
    qint64 dropped_ = 0;
};
