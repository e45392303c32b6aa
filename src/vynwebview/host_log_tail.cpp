#include "host_log_tail.h"

#include <fstream>

#include "log.h"

namespace {

// Enough for the few lines that explain an end, without reading a large log whole.
constexpr std::streamoff kTailBytes = 4096;
constexpr size_t kTailLines = 4;

}  // namespace

std::vector<std::string> lastLines(const std::string& path, size_t count) {
    std::vector<std::string> lines;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return lines;
    }
    file.seekg(0, std::ios::end);
    std::streamoff size = file.tellg();
    file.seekg(size > kTailBytes ? size - kTailBytes : 0);
    std::string line;
    while (std::getline(file, line)) {
        while (!line.empty() &&
               (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.pop_back();
        }
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    if (size > kTailBytes && !lines.empty()) {
        // The first line read may be the end of a longer one.
        lines.erase(lines.begin());
    }
    if (lines.size() > count) {
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
    }
    return lines;
}

void reportHostLogTail(Handle_t& state) {
    if (state.logTailReported || state.logFile.empty()) {
        return;
    }
    state.logTailReported = true;
    for (const std::string& line : lastLines(state.logFile, kTailLines)) {
        logMessage(kLogError, "host log: %s\n", line.c_str());
    }
}
