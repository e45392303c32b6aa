// The names of a segment's named objects, derived from the id of the process that creates
// it: the segment itself, its lock semaphore and one semaphore per queue. Both sides and the
// tests build them here.
#pragma once

#include <cstdio>
#include <string>

namespace protocol {

// How the platform writes the process id into the segment name.
enum class PidFormat {
    Hex,      // "vynwebview-1a2b"
    Decimal,  // "vynwebview-6699"
};

// What every segment name starts with.
constexpr char kSegmentPrefix[] = "vynwebview-";

inline std::string segmentName(unsigned long pid, PidFormat format) {
    char name[64];
    if (format == PidFormat::Hex) {
        std::snprintf(name, sizeof name, "%s%x", kSegmentPrefix, static_cast<unsigned>(pid));
    } else {
        std::snprintf(name, sizeof name, "%s%ld", kSegmentPrefix, static_cast<long>(pid));
    }
    return name;
}

// The environment entry through which the library gives the host it starts its own process
// id, so that a host whose starter has already ended when it looks can tell.
constexpr char kParentProcessVariable[] = "VYN_WEBVIEW_PARENT_PID";

// The segment's lock: "sem_<segment>".
inline std::string lockName(const std::string& segment) {
    return "sem_" + segment;
}

// The semaphore counting the messages of queue n: "sem_<segment>_<n>".
inline std::string queueSemaphoreName(const std::string& segment, int queue) {
    return lockName(segment) + "_" + std::to_string(queue);
}

}  // namespace protocol
