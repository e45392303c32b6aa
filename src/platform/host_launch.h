// Starting the host program: the platform's part of the launch. It takes plain values, so
// that it knows nothing of the library state that asks for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "peer_process.h"

// Whether the path names a program the launch can start (not a directory).
bool hostProgramUsable(const char* program);

// Where the host's standard output and error are written; "" when the platform finds no
// place for them.
std::string hostLogPath();

// The host's log as this run wrote it: read through what the launch opened, so that a log
// another run creates later at the same path is never taken for this one.
class HostLog {
  public:
    virtual ~HostLog() = default;
    // Up to the last `bytes` of the log; "" when it cannot be read.
    virtual std::string tail(size_t bytes) const = 0;
};

struct LaunchedHost {
    // Null when the program could not be started.
    std::unique_ptr<ChildProcess> process;
    // The log path the run reports ("" when it has none).
    std::string logFile;
    // Null when the run has no log.
    std::unique_ptr<HostLog> log;
};

// Starts `program SEGMENT SIZE 1 2 3` (the queue numbers) with the environment of the
// moment and its output in a fresh log file at logPath; without a log the output is
// discarded.
LaunchedHost launchHost(const char* program, const std::string& segment, uint64_t size,
                        const std::string& logPath);
