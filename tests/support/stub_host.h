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

namespace stubhost {

struct Command {
    int code;
    std::string payload;
};

// What the stand-in host wrote: its start lines and every command with its exact bytes.
struct Journal {
    std::vector<std::string> lines;
    std::vector<Command> commands;

    bool hasLine(const std::string& line) const {
        for (const std::string& l : lines) {
            if (l == line) {
                return true;
            }
        }
        return false;
    }
    int count(const std::string& prefix) const {
        int n = 0;
        for (const std::string& l : lines) {
            n += l.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        }
        return n;
    }
};

inline Journal readJournal(const std::string& path) {
    Journal journal;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        int code = 0;
        size_t length = 0;
        if (std::sscanf(line.c_str(), "cmd %d %zu", &code, &length) == 2) {
            std::string payload(length, '\0');
            in.read(&payload[0], static_cast<std::streamsize>(length));
            in.get();  // the line feed after the payload
            journal.commands.push_back({code, payload});
        } else {
            journal.lines.push_back(line);
        }
    }
    return journal;
}

// Names in /dev/shm that belong to this process's segment.
inline std::vector<std::string> namedObjectsOfThisProcess() {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, "vynwebview-%x", static_cast<unsigned>(getpid()));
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
    for (const char* name :
         {"VYN_STUB_ENV", "VYN_STUB_PING", "VYN_STUB_QUIT_EXTRA", "VYN_STUB_MODE"}) {
        unsetenv(name);
    }
    return journal;
}

}  // namespace stubhost
