// The last lines of the host's log, written after the library's own line when the host
// ended before it ever answered: a host that cannot start says why only there.
#pragma once

#include <string>
#include <vector>

#include "handle.h"

// The last `count` non-empty lines of a text that may begin inside a line (the end of a
// longer text): that first part line is left out.
std::vector<std::string> lastLines(const std::string& text, size_t count, bool cut);

// Writes them as "host log: LINE" error lines, once per run.
void reportHostLogTail(Handle_t& state);
