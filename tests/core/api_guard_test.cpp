// The error barrier of the exported functions: whatever a body throws becomes the
// function's not-ready value and one diagnostic line naming the function.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "api_guard.h"
#include "log.h"

namespace {

TEST(ApiGuardTest, ThrownFailuresBecomeTheNotReadyValueAndOneLine) {
    setLogLevel(kLogError);
    struct Case {
        void (*thrower)();
        const char* line;
    };
    const Case cases[] = {
        {[] { throw std::bad_alloc(); }, "vyn_webview_f: out of memory"},
        {[] { throw std::runtime_error("broken"); }, "vyn_webview_f: broken"},
        {[] { throw 7; }, "vyn_webview_f: unexpected failure"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        int result = guardedCall("vyn_webview_f", 18, [&]() -> int {
            c.thrower();
            return 0;
        });
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, 18);
        EXPECT_NE(err.find(c.line), std::string::npos) << err;
        EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    }
    EXPECT_EQ(guardedCall("vyn_webview_f", 18, [] { return 5; }), 5);
}

}  // namespace
