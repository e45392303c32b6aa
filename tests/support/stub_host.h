// Test support: running the library against the stand-in host and reading its journal.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "journal.h"
#include "names.h"

namespace stubhost {

// Names in /dev/shm that belong to this process's segment.
inline std::vector<std::string> namedObjectsOfThisProcess() {
    const std::string suffix =
        protocol::segmentName(static_cast<unsigned long>(getpid()), protocol::PidFormat::Hex);
    std::vector<std::string> found;
    if (DIR* dir = opendir("/dev/shm")) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name.find(suffix) != std::string::npos) {
                found.push_back(name);
            }
        }
        closedir(dir);
    }
    return found;
}

// Points the library at the stand-in host with a fresh journal, and clears the host's
// test controls. Call from a fixture's SetUp.
inline std::string useStubHost(const std::string& testName) {
    std::string journal = std::string(TEST_TMP_DIR) + "/" + testName + ".journal";
    std::remove(journal.c_str());
    setenv("VYN_WEBVIEW_PRG", STUB_HOST, 1);
    setenv("VYN_STUB_JOURNAL", journal.c_str(), 1);
    for (const char* name : {"VYN_STUB_ENV", "VYN_STUB_PING", "VYN_STUB_QUIT_EXTRA",
                             "VYN_STUB_LINGER_MS", "VYN_STUB_MODE"}) {
        unsetenv(name);
    }
    return journal;
}

}  // namespace stubhost
