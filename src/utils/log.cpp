/*
 * Writes a message to standard error in three parts: level word, elapsed seconds, then the
 * formatted text. The level is checked first, without the lock, so a filtered message costs one
 * atomic load. The mutex then covers the three writes, the flush and the time origin, which the
 * first stamp sets and later ones only read.
 */
#include "log.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::atomic<int> _log_level{kLogInfo};

// Guards the elapsed-time origin and keeps the three parts of one line together when
// a host program logs from more than one thread.
std::mutex& logMutex() {
    static std::mutex mutex;
    return mutex;
}

bool originSet = false;
std::chrono::system_clock::time_point origin;

}  // namespace

int logLevel() {
    return _log_level.load(std::memory_order_relaxed);
}

void setLogLevel(int level) {
    _log_level.store(level, std::memory_order_relaxed);
}

int logLevelFromText(const char* text, int fallback) {
    if (text == nullptr) {
        return fallback;
    }
    char* end = nullptr;
    errno = 0;
    long level = std::strtol(text, &end, 10);
    // The int range check matters where long has 64 bits: "3000000000" parses without ERANGE but
    // does not fit the return type.
    if (end == text || errno != 0 || level < INT_MIN || level > INT_MAX) {
        return fallback;
    }
    // strtol skips leading blanks only. "2 " now ends at the terminator and gives 2, while "2x"
    // stops at the x and gives the fallback.
    end += std::strspn(end, " \t");
    return *end == '\0' ? static_cast<int>(level) : fallback;
}

const char* logIndicator(int level) {
    switch (level) {
        case kLogError:
            return "ERROR  ";
        case kLogWarning:
            return "WARNING";
        case kLogInfo:
            return "INFO   ";
        case kLogDebug:
            return "DEBUG  ";
        default:
            return "UNKNOWN";
    }
}

int64_t current_ms() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 1000000;
}

// The caller must hold logMutex(). That mutex is not recursive, so logMessage calls this and not
// logElapsed, which would lock it a second time.
static void writeElapsedLocked() {
    auto now = std::chrono::system_clock::now();
    if (!originSet) {
        origin = now;
        originSet = true;
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - origin).count();
    std::fprintf(stderr, "%8.3lf: ", static_cast<double>(ms) / 1000.0);
}

void logElapsed() {
    std::lock_guard<std::mutex> guard(logMutex());
    writeElapsedLocked();
}

void logMessage(int level, const char* format, ...) {
    if (logLevel() < level) {
        return;
    }
    std::lock_guard<std::mutex> guard(logMutex());
    std::fprintf(stderr, "%s: ", logIndicator(level));
    writeElapsedLocked();
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
}
