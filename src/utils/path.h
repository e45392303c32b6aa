// Path text helpers shared by the launch and the tests.
#pragma once

#include <string>

// Directory part of a path, for both separator characters; "" when there is none.
std::string basedir(const std::string& path);
