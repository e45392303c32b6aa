// The last lines of the host's log, written after the library's own line when the host
// ended before it ever answered: a host that cannot start says why only there.
#pragma once

#include <string>
#include <vector>

#include "handle.h"

// The last `count` non-empty lines of the file (of its last few KiB); none when it cannot
// be read.
std::vector<std::string> lastLines(const std::string& path, size_t count);

// Writes them as "host log: LINE" error lines, once per run.
void reportHostLogTail(Handle_t& state);
