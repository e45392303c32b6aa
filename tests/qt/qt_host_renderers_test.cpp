// The host's renderer limit (VYN_HOST_RENDERER_LIMIT): windows of one context share the
// engine's renderer processes once the limit is reached, and each page still answers as
// its own.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "qt_fixture.h"

using namespace qttest;

namespace {

class RendererLimitTest : public HostSuite<RendererLimitTest> {
  protected:
    static void SetUpTestSuite() {
        startHost(std::chrono::seconds(120), "", [] {
            static char limit[] = "VYN_HOST_RENDERER_LIMIT=1";
            static char* entries[] = {limit, nullptr};
            vyn_webview_env(entries);
        });
    }
};

TEST_F(RendererLimitTest, WindowsOfAContextShareRenderersOnceTheLimitIsReached) {
    std::vector<int> windows;
    for (int i = 0; i < 4; ++i) {
        windows.push_back(windowWith("<title>w" + std::to_string(i) + "</title><p>page</p>"));
    }
    // One renderer for the four pages, where each would have one of its own without it.
    EXPECT_EQ(rendererProcesses().size(), 1u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(callJs(windows[i], "document.title"),
                  std::make_pair(VYN_OK, "\"w" + std::to_string(i) + "\""));
    }
    // A page's own state stays its own in the shared renderer.
    EXPECT_EQ(callJs(windows[0], "window.mine = 7").first, VYN_OK);
    EXPECT_EQ(callJs(windows[1], "typeof window.mine"),
              std::make_pair(VYN_OK, std::string("\"undefined\"")));

    // Another context's pages never share the first context's renderer.
    int other = vyn_webview_new_context("", nullptr);
    ASSERT_GT(other, 0);
    int apart = vyn_webview_create(other, 0);
    ASSERT_GT(apart, 0);
    ASSERT_EQ(vyn_webview_set_html(apart, "<title>apart</title>"), VYN_OK);
    ASSERT_TRUE(events_.waitFor(VYN_EVENT_LOAD_FINISHED, apart));
    EXPECT_EQ(callJs(apart, "document.title"), std::make_pair(VYN_OK, std::string("\"apart\"")));
    EXPECT_EQ(rendererProcesses().size(), 2u);
}

}  // namespace
