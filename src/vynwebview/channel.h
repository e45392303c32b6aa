// The command channel of the library: readiness, sending a command, reading its result.
// Every failure other than a full segment puts the library into its not-ready state.
#pragma once

#include <cstddef>
#include <string>

// Initialises if needed; true when the state is present and ready.
bool ensureReady();

// Puts a command on the command queue. False when it was not delivered: the segment was
// full (the library stays ready) or the link is broken (the library is now not ready).
bool sendCommand(int code, const std::string& payload);

// Waits for the next result. False when none can come (the library is now not ready).
// The first form drops the result text; the second hands it to take(text, length) while
// it still lies in the segment.
bool receiveResult(int& code);
template <typename Take>
bool receiveResultWith(int& code, Take&& take);

// Sends a command and waits for its result code.
bool roundTrip(int code, const std::string& payload, int& result);

// Implementation of the template above.
#include "handle.h"
void markNotReady();

template <typename Take>
bool receiveResultWith(int& code, Take&& take) {
    if (handler->resultQueue->dequeueWith(code, true, take)) {
        return true;
    }
    markNotReady();
    return false;
}
