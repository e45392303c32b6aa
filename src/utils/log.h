// Diagnostic log of the library: one line per message on standard error,
// "<level word>: <elapsed seconds>: <message>", then a flush.
#pragma once

#include <cstdint>

// Level numbers: 1 error, 2 warning, 3 info, 4 debug; 0 or less silences the log.
constexpr int kLogError = 1;
constexpr int kLogWarning = 2;
constexpr int kLogInfo = 3;
constexpr int kLogDebug = 4;

int logLevel();
void setLogLevel(int level);

// The level written in `text` as a whole decimal number (surrounding blanks allowed), or
// `fallback` when text is null, empty or anything else.
int logLevelFromText(const char* text, int fallback);

// The seven-character level word ("ERROR  ", "WARNING", "INFO   ", "DEBUG  ", else "UNKNOWN").
const char* logIndicator(int level);

// Writes the seconds elapsed since the first time stamp of the process as "%8.3lf: ".
void logElapsed();

// Wall-clock time in whole milliseconds since the epoch.
int64_t current_ms();

// Writes one message at `level` when the current level is `level` or more. The format
// carries its own line feed.
// The format is checked against the printf family that the build links (VYN_PRINTF_ARCHETYPE
// names it where the platform's default checker describes another one).
#ifndef VYN_PRINTF_ARCHETYPE
#define VYN_PRINTF_ARCHETYPE printf
#endif
void logMessage(int level, const char* format, ...)
    __attribute__((format(VYN_PRINTF_ARCHETYPE, 2, 3)));
