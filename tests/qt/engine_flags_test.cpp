#include "engine_flags.h"

#include <gtest/gtest.h>

TEST(EngineFlags, TheRendererLimitJoinsTheFlagsUnlessBadOrGivenAlready) {
    struct Case {
        const char* flags;
        const char* setting;
        const char* expected;
        bool problem;
    } cases[] = {
        {"", "", "", false},
        {"--disable-gpu", "", "--disable-gpu", false},
        {"", "4", "--renderer-process-limit=4", false},
        {"--disable-gpu", "1", "--disable-gpu --renderer-process-limit=1", false},
        {"--disable-gpu", "1000", "--disable-gpu --renderer-process-limit=1000", false},
        // Not a count of renderers: the engine's own choice stays.
        {"--disable-gpu", "0", "--disable-gpu", true},
        {"--disable-gpu", "-3", "--disable-gpu", true},
        {"--disable-gpu", "4x", "--disable-gpu", true},
        {"--disable-gpu", "four", "--disable-gpu", true},
        {"--disable-gpu", "1001", "--disable-gpu", true},
        {"--disable-gpu", "99999999999999999999", "--disable-gpu", true},
        // The user's own limit wins.
        {"--renderer-process-limit=2 --disable-gpu", "4",
         "--renderer-process-limit=2 --disable-gpu", true},
    };
    for (const Case& c : cases) {
        std::string problem;
        EXPECT_EQ(engine_flags::withRendererLimit(c.flags, c.setting, problem), c.expected)
            << "flags '" << c.flags << "', setting '" << c.setting << "'";
        EXPECT_EQ(!problem.empty(), c.problem) << "setting '" << c.setting << "': " << problem;
    }
}

TEST(EngineFlags, AFlagIsAWholeWordOrAWordWithItsValue) {
    EXPECT_TRUE(engine_flags::has("--a --disable-gpu --b", "--disable-gpu"));
    EXPECT_FALSE(engine_flags::has("--disable-gpu-compositing", "--disable-gpu"));
    EXPECT_TRUE(engine_flags::has("--x --renderer-process-limit=7", "--renderer-process-limit="));
    EXPECT_FALSE(engine_flags::has("--renderer-process-limit", "--renderer-process-limit="));
    EXPECT_FALSE(engine_flags::has("", "--disable-gpu"));
}
