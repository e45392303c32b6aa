// Test support shared by every platform: the library's diagnostic lines and the ways the
// stand-in host can die.
#pragma once

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// Splits captured diagnostic lines into their message texts, checking the prefix format.
// A carriage return before the line end (Windows) is dropped.
inline std::vector<std::string> messages(const std::string& captured) {
    static const std::regex line(
        "(ERROR  |WARNING|INFO   |DEBUG  ): [ 0-9]{3}[0-9]\\.[0-9]{3}: (.*)");
    std::vector<std::string> texts;
    std::istringstream in(captured);
    std::string text;
    while (std::getline(in, text)) {
        if (!text.empty() && text.back() == '\r') {
            text.pop_back();
        }
        std::smatch match;
        texts.push_back(std::regex_match(text, match, line) ? std::string(match[2])
                                                            : "<malformed> " + text);
    }
    return texts;
}

// The deaths of a host in the middle of a command: each must end the command in the
// not-ready value instead of a hang.
struct HostDeath {
    const char* label;
    const char* mode;  // VYN_STUB_MODE; null: the test ends the host itself
};
constexpr HostDeath kHostDeaths[] = {{"ended by the test", nullptr},
                                     {"dies before answering", "die-on-6"},
                                     {"dies holding the segment lock", "die-locked-on-6"}};

}  // namespace testsupport
