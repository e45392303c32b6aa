// The diagnostic log and the path helper.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>

#include "log.h"
#include "path.h"

namespace {

TEST(LogTest, LevelWordsAreSevenCharacters) {
    const std::pair<int, const char*> cases[] = {{1, "ERROR  "}, {2, "WARNING"}, {3, "INFO   "},
                                                 {4, "DEBUG  "}, {0, "UNKNOWN"}, {5, "UNKNOWN"}};
    for (const auto& [level, word] : cases) {
        EXPECT_STREQ(logIndicator(level), word) << level;
    }
}

TEST(LogTest, MessageIsWrittenOnlyUpToTheCurrentLevel) {
    for (int level = 0; level <= 4; ++level) {
        setLogLevel(level);
        ::testing::internal::CaptureStderr();
        for (int l = 1; l <= 4; ++l) {
            logMessage(l, "message %d\n", l);
        }
        std::string out = ::testing::internal::GetCapturedStderr();
        setLogLevel(kLogInfo);
        int lines = 0;
        for (char c : out) {
            lines += c == '\n';
        }
        EXPECT_EQ(lines, level) << out;
    }
}

TEST(LogTest, LevelFromTextTakesOnlyAWholeNumber) {
    const std::pair<const char*, int> cases[] = {{"2", 2},   {"0", 0},   {"-1", -1},
                                                 {" 4 ", 4}, {"", 3},    {"x", 3},
                                                 {"2x", 3},  {"1.5", 3}, {"99999999999", 3}};
    for (const auto& [text, level] : cases) {
        EXPECT_EQ(logLevelFromText(text, 3), level) << '"' << text << '"';
    }
    EXPECT_EQ(logLevelFromText(nullptr, 3), 3);
}

TEST(LogTest, LineHasWordElapsedSecondsAndMessage) {
    ::testing::internal::CaptureStderr();
    logMessage(kLogError, "text %s\n", "here");
    std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(
        std::regex_match(out, std::regex("ERROR  : [ 0-9]{3}[0-9]\\.[0-9]{3}: text here\n")))
        << out;
}

// The first line of a process carries 0.000: checked in a fresh copy of this program.
TEST(LogTest, FirstLineOfAProcessShowsZeroSeconds) {
    if (std::getenv("VYN_LOG_FIRST_LINE_CHILD") != nullptr) {
        logMessage(kLogError, "first\n");
        return;
    }
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    std::string command = std::string("VYN_LOG_FIRST_LINE_CHILD=1 '") + self +
                          "' --gtest_filter=LogTest.FirstLineOfAProcessShowsZeroSeconds "
                          "2>&1 >/dev/null";
    FILE* child = popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, child), nullptr);
    pclose(child);
    EXPECT_STREQ(line, "ERROR  :    0.000: first\n");
}

TEST(BasedirTest, TakesThePartBeforeTheLastSeparatorOfEitherKind) {
    const std::pair<const char*, const char*> cases[] = {{"/usr/lib/prog", "/usr/lib"},
                                                         {"prog", ""},
                                                         {"/prog", ""},
                                                         {"C:\\apps\\host.exe", "C:\\apps"},
                                                         {"a/b\\c", "a/b"},
                                                         {"a\\b/c", "a\\b"},
                                                         {"", ""}};
    for (const auto& [path, dir] : cases) {
        EXPECT_EQ(basedir(path), dir) << path;
    }
}

TEST(ClockTest, CurrentMillisecondsFollowTheSystemClock) {
    int64_t before = current_ms();
    int64_t seconds = static_cast<int64_t>(std::time(nullptr));
    int64_t after = current_ms();
    EXPECT_LE(before, after);
    EXPECT_NEAR(static_cast<double>(after / 1000), static_cast<double>(seconds), 2.0);
}

}  // namespace
