// The command channel of the library: readiness, sending a command, reading its result.
// Every failure other than a full segment puts the library into its not-ready state.
#pragma once

#include <string>

// Initialises if needed; true when the state is present and ready.
bool ensureReady();

// Puts a command on the command queue. False when it was not delivered: the segment was
// full (the library stays ready) or the link is broken (the library is now not ready).
bool sendCommand(int code, const std::string& payload);

// Waits for the next result. False when none can come (the library is now not ready).
bool receiveResult(int& code, std::string* text);

// Sends a command and waits for its result.
bool roundTrip(int code, const std::string& payload, int& result, std::string* text);
