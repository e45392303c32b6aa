#include "engine_flags.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "log.h"

namespace engine_flags {

namespace {

constexpr const char* kFlagsVariable = "QTWEBENGINE_CHROMIUM_FLAGS";
constexpr const char* kLimitFlag = "--renderer-process-limit=";
// A larger count limits nothing on any machine; such a setting is taken for a mistake.
constexpr long kMostRenderers = 1000;

std::string fromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

bool has(const std::string& flags, const std::string& flag) {
    const bool withValue = !flag.empty() && flag.back() == '=';
    std::istringstream words(flags);
    std::string word;
    while (words >> word) {
        if (withValue ? word.compare(0, flag.size(), flag) == 0 : word == flag) {
            return true;
        }
    }
    return false;
}

std::string withRendererLimit(const std::string& flags, const std::string& setting,
                              std::string& problem) {
    problem.clear();
    if (setting.empty()) {
        return flags;
    }
    char* end = nullptr;
    errno = 0;
    const long limit = std::strtol(setting.c_str(), &end, 10);
    if (end == setting.c_str() || *end != '\0' || errno != 0 || limit < 1 ||
        limit > kMostRenderers) {
        problem = "VYN_HOST_RENDERER_LIMIT=" + setting + " is not a number from 1 to " +
                  std::to_string(kMostRenderers) + ": ignored";
        return flags;
    }
    if (has(flags, kLimitFlag)) {
        problem = "VYN_HOST_RENDERER_LIMIT ignored: the engine's flags set a renderer limit";
        return flags;
    }
    return (flags.empty() ? "" : flags + " ") + kLimitFlag + std::to_string(limit);
}

void applyRendererLimit() {
    const std::string setting = fromEnvironment("VYN_HOST_RENDERER_LIMIT");
    if (setting.empty()) {
        return;
    }
    std::string problem;
    const std::string flags = withRendererLimit(fromEnvironment(kFlagsVariable), setting, problem);
    if (!problem.empty()) {
        logMessage(kLogWarning, "%s\n", problem.c_str());
        return;
    }
    setenv(kFlagsVariable, flags.c_str(), 1);
    logMessage(kLogInfo, "renderer processes limited: %s\n", flags.c_str());
}

}  // namespace engine_flags
