// The exported interface of vynwebview.dll where it differs from the Linux library.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "journal.h"
#include "vynwebview.h"
#include "win_support.h"

namespace {

TEST(Win32DllTest, SetLogLevelReturnsTheHostsCodeOrNotReady) {
    const std::string dir = wintest::freshDirectory(wintest::winPath(TEST_TMP_DIR) + "\\dll");
    const std::string journal = dir + "\\journal";
    wintest::setEnv("TEMP", dir.c_str());
    wintest::setEnv("VYN_STUB_JOURNAL", journal.c_str());
    wintest::setEnv("VYN_WEBVIEW_PRG", wintest::winPath(STUB_HOST).c_str());
    EXPECT_EQ(vyn_webview_set_loglevel(2), 26);
    vyn_webview_cleanup();
    stubhost::Journal j = stubhost::readJournal(journal);
    ASSERT_EQ(j.commands.size(), 2u);
    EXPECT_EQ(j.commands[0].code, 26);
    EXPECT_EQ(j.commands[0].payload,
              "{  \"nil0\" : \"none\",  \"nil1\" : \"none\",  \"nil2\" : \"none\",  "
              "\"nil3\" : \"none\",  \"wv\" : 2 }");

    wintest::setEnv("VYN_WEBVIEW_PRG", nullptr);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(vyn_webview_set_loglevel(2), VYN_NOT_READY);
    vyn_webview_cleanup();
    EXPECT_EQ(wintest::messages(::testing::internal::GetCapturedStderr()),
              std::vector<std::string>{
                  "VYN_WEBVIEW_PRG environment variable not set, cannot start webview program"});
}

}  // namespace
