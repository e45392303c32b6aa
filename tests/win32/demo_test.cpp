// webview-demo end to end: beside the stand-in host (started by a backslash or a forward
// slash path), and with no host beside it.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "journal.h"
#include "win_support.h"

namespace {

struct Case {
    const char* label;
    const char* folder;
    bool withHost;
    bool forwardSlashes;  // start the demo by a path with "/" separators
};

class Win32DemoTest : public ::testing::TestWithParam<Case> {};

// Copies the demo and its DLL (and the stand-in host when asked) into a folder of its own.
std::string installDemo(const Case& c) {
    const std::string dir =
        wintest::freshDirectory(wintest::winPath(TEST_TMP_DIR) + "\\" + c.folder);
    EXPECT_TRUE(CopyFileA(wintest::winPath(DEMO_PROGRAM).c_str(),
                          (dir + "\\webview-demo.exe").c_str(), FALSE));
    EXPECT_TRUE(
        CopyFileA(wintest::winPath(VYN_DLL).c_str(), (dir + "\\vynwebview.dll").c_str(), FALSE));
    if (c.withHost) {
        EXPECT_TRUE(CopyFileA(wintest::winPath(STUB_HOST).c_str(),
                              (dir + "\\vynwebview_prg.exe").c_str(), FALSE));
    }
    return dir;
}

TEST_P(Win32DemoTest, RunsToTheEndAndExitsWithZero) {
    const Case& c = GetParam();
    const std::string dir = installDemo(c);
    std::string program = dir + "\\webview-demo.exe";
    std::string hostDir = dir;
    if (c.forwardSlashes) {
        for (char& ch : program) {
            ch = ch == '\\' ? '/' : ch;
        }
        hostDir = program.substr(0, program.rfind('/'));
    }
    const std::string journal = dir + "\\journal";
    wintest::setEnv("VYN_STUB_JOURNAL", journal.c_str());
    wintest::setEnv("TEMP", dir.c_str());
    wintest::Run run = wintest::runProcess("\"" + program + "\"", dir + "\\output", 60000);
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    const std::string host = hostDir + "\\vynwebview_prg.exe";
    std::vector<std::string> lines = wintest::messages(run.output);
    if (!c.withHost) {
        EXPECT_EQ(lines, std::vector<std::string>{host + " does not exist or is not executable"});
        return;
    }
    // Only the quit handshake's trace: no command failed.
    const std::vector<std::string> trace = {"Sending quit message", "Message sent",
                                            "Getting result of quit message", "got 36379"};
    EXPECT_EQ(lines, trace);
    stubhost::Journal j = stubhost::readJournal(journal);
    EXPECT_TRUE(j.hasLine("argv[0]=" + host));
    // new_context, create, info, move, resize, set_url, info, info, close, info, quit.
    const std::vector<int> expected = {3, 4, 27, 11, 12, 6, 27, 27, 5, 27, 2};
    std::vector<int> codes;
    for (const stubhost::Command& command : j.commands) {
        codes.push_back(command.code);
    }
    ASSERT_EQ(codes, expected);
    EXPECT_NE(j.commands[5].payload.find("\"https://"), std::string::npos);
    const std::string log = wintest::readFile(dir + "\\vynwebview.log");
    EXPECT_NE(log.find("stand-in host started"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Runs, Win32DemoTest,
                         ::testing::Values(Case{"BesideItsHost", "demo beside host", true, false},
                                           Case{"ForwardSlashes", "demo slashes", true, true},
                                           Case{"NoHost", "demo alone", false, false}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
