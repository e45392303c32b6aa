// Test support: reading what the stand-in host journaled. Portable, for every platform.
#pragma once

#include <cstdio>
#include <fstream>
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

}  // namespace stubhost
