/*
 * Logs the last few useful lines of the host's log as errors, at most once per state, by cutting a
 * bounded tail into trimmed lines.
 */
#include "host_log_tail.h"

#include <sstream>

#include "log.h"

namespace {

// Enough for the few lines that explain an end, without reading a large log whole.
constexpr size_t kTailBytes = 4096;
constexpr size_t kTailLines = 4;

}  // namespace

std::vector<std::string> lastLines(const std::string& text, size_t count, bool cut) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        if (first && cut) {
            first = false;
            continue;
        }
        first = false;
        // Trimming comes before the emptiness test, so a line of only blanks or "\r" is dropped
        // too.
        while (!line.empty() &&
               (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.pop_back();
        }
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    if (lines.size() > count) {
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
    }
    return lines;
}

void reportHostLogTail(Handle_t& state) {
    if (state.logTailReported || state.hostLog == nullptr) {
        return;
    }
    state.logTailReported = true;
    // The extra byte tells a cut log from a whole one: 4097 bytes mean the first line may be
    // partial, 4096 or fewer mean it is complete.
    const std::string text = state.hostLog->tail(kTailBytes + 1);
    for (const std::string& line : lastLines(text, kTailLines, text.size() > kTailBytes)) {
        logMessage(kLogError, "host log: %s\n", line.c_str());
    }
}
