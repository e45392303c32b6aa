// Test support: the library (core linked in) against the stand-in host, with a handle of
// the test's own on the library's segment, as the host has one.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "handle.h"
#include "log.h"
#include "shm.h"
#include "shm_layout.h"
#include "stub_host.h"
#include "vynwebview.h"

namespace reliability {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The diagnostic lines of a captured standard error stream that carry the given level word.
inline std::vector<std::string> linesOfLevel(const std::string& captured, const char* word) {
    std::vector<std::string> found;
    std::istringstream in(captured);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 7, word) == 0) {
            found.push_back(line);
        }
    }
    return found;
}
inline std::vector<std::string> errorLines(const std::string& captured) {
    return linesOfLevel(captured, "ERROR  ");
}

// Collects a host that is still running once the library has let go of it. A host left in a
// damaged segment is never told to quit; it would otherwise live as long as the test.
inline void collectHost(pid_t pid) {
    if (pid <= 0) {
        return;
    }
    int status = 0;
    pid_t rc = waitpid(pid, &status, WNOHANG);
    if (rc == 0) {  // still our child and running
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
}

// Gone for good: neither running nor left as a zombie (the library collected it).
inline void expectCollected(pid_t host) {
    errno = 0;
    EXPECT_EQ(waitpid(host, nullptr, WNOHANG), -1) << "host still ours: running or a zombie";
    EXPECT_EQ(errno, ECHILD);
}

class LibraryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        journalPath_ =
            stubhost::useStubHost(::testing::UnitTest::GetInstance()->current_test_info()->name());
        setLogLevel(kLogError);
    }
    void TearDown() override {
        pid_t host = handler != nullptr ? handler->hostPid : 0;
        opener_.reset();
        auto start = Clock::now();
        vyn_webview_cleanup();
        EXPECT_LT(secondsSince(start), 5.0) << "cleanup hung";
        collectHost(host);
        setLogLevel(kLogInfo);
        EXPECT_EQ(handler, nullptr);
        EXPECT_TRUE(stubhost::namedObjectsOfThisProcess().empty());
    }

  public:
    // A handle on the running library's segment, opened as the host opens it.
    Shm& segment() {
        if (opener_ == nullptr) {
            opener_.reset(new Shm(handler->name.c_str(), handler->shmSize, false));
        }
        return *opener_;
    }
    unsigned char* at(int32_t offset) {
        return static_cast<unsigned char*>(segment().ref(0)) + offset;
    }
    int32_t word(int32_t offset) { return shmlayout::load32(at(offset)); }
    void setWord(int32_t offset, int32_t value) { shmlayout::store32(at(offset), value); }
    // Data offset of queue n's header.
    int32_t queueHeader(int n) { return segment().slot(n); }

  protected:
    stubhost::Journal journal() const { return stubhost::readJournal(journalPath_); }

    std::string journalPath_;
    std::unique_ptr<Shm> opener_;
};

}  // namespace reliability
