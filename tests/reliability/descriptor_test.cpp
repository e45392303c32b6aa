// The descriptors on both sides of the launch: the host's two output streams reach the log
// whole, and the library's own descriptors stay clear of the standard ones, so that a
// caller that closed one never has its diagnostics written into the segment.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "library_fixture.h"

namespace reliability {
namespace {

class DescriptorTest : public LibraryTest {};

// The host writes "out I" and "err I" in turn to its standard output and error; both must
// arrive whole in the log. The log is read through the host's own descriptor, so that a
// test run elsewhere that recreates the log path cannot interfere.
TEST_F(DescriptorTest, HostOutputAndErrorInterleaveWholeInTheLog) {
    setenv("VYN_STUB_MODE", "chatter", 1);
    ASSERT_TRUE(vyn_webview_valid());
    std::ifstream log("/proc/" + std::to_string(handler->hostPid) + "/fd/2");
    ASSERT_TRUE(log.is_open());
    std::set<std::string> lines;
    std::string line;
    while (std::getline(log, line)) {
        lines.insert(line);
    }
    EXPECT_EQ(lines.count("stand-in host started"), 1u);
    int missing = 0;
    for (int i = 0; i < 200; ++i) {
        missing += lines.count((i % 2 == 0 ? "out " : "err ") + std::to_string(i)) == 1 ? 0 : 1;
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(lines.size(), 201u);
}

// What a standard descriptor refers to ("" when it is closed).
std::string target(int fd) {
    char path[256] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t length = readlink(link.c_str(), path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

// A caller that closed standard error (or all three standard descriptors) before the first
// call: the library's descriptors never take their places, and a diagnostic line written
// afterwards goes nowhere instead of into the segment header.
TEST_F(DescriptorTest, ClosedStandardDescriptorsStayClosed) {
    const struct {
        const char* label;
        std::vector<int> closed;
    } cases[] = {{"standard error closed", {2}}, {"all three closed", {0, 1, 2}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::fflush(nullptr);
        pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            alarm(30);
            for (int fd : c.closed) {
                close(fd);
            }
            // Exit codes tell the parent which step failed.
            if (!vyn_webview_valid()) {
                _exit(10);
            }
            for (int fd : c.closed) {
                if (!target(fd).empty()) {
                    _exit(20 + fd);
                }
            }
            logMessage(kLogError, "a diagnostic line with standard error closed\n");
            if (!vyn_webview_valid() || vyn_webview_set_title(1, "still whole") != 20) {
                _exit(30);
            }
            vyn_webview_cleanup();
            _exit(stubhost::namedObjectsOfThisProcess().empty() ? 0 : 40);
        }
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "child status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0)
            << "10: not ready; 20+fd: the library took that descriptor; 30: the segment was "
               "damaged; 40: names left";
    }
}

}  // namespace
}  // namespace reliability
