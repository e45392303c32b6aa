#include "rendering.h"

#include <dirent.h>

#include <cstdlib>
#include <cstring>

#include "engine_flags.h"
#include "log.h"

namespace rendering {

namespace {

bool renderNodeExists() {
    DIR* dir = opendir("/dev/dri");
    if (dir == nullptr) {
        return false;
    }
    bool found = false;
    while (dirent* entry = readdir(dir)) {
        found = found || std::strncmp(entry->d_name, "renderD", 7) == 0;
    }
    closedir(dir);
    return found;
}

std::string fromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

bool softwareCompositing(const Inputs& inputs) {
    if (inputs.backendChosen || inputs.choice == "gpu") {
        return false;
    }
    if (inputs.choice == "software") {
        return true;
    }
    return engine_flags::has(inputs.engineFlags, "--disable-gpu") || !inputs.renderNode;
}

void choose() {
    Inputs inputs;
    inputs.choice = fromEnvironment("VYN_HOST_RENDERING");
    inputs.backendChosen = std::getenv("QT_QUICK_BACKEND") != nullptr;
    inputs.engineFlags = fromEnvironment("QTWEBENGINE_CHROMIUM_FLAGS");
    inputs.renderNode = renderNodeExists();
    if (!inputs.choice.empty() && inputs.choice != "auto" && inputs.choice != "gpu" &&
        inputs.choice != "software") {
        logMessage(kLogWarning, "VYN_HOST_RENDERING=%s is not auto, gpu or software: auto\n",
                   inputs.choice.c_str());
        inputs.choice.clear();
    }
    if (softwareCompositing(inputs)) {
        setenv("QT_QUICK_BACKEND", "software", 1);
        logMessage(kLogInfo, "windows compose their frames in software\n");
    }
}

}  // namespace rendering
