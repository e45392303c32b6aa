#include "spin_wait.h"

#include <gtest/gtest.h>

using spinwait::Between;
using spinwait::Budget;

TEST(SpinBudget, FollowsTheSettingAndTheUsableCpus) {
    struct Case {
        const char* setting;
        unsigned cpus;
        unsigned us;
        Between between;
    };
    const Case cases[] = {
        {nullptr, 2, spinwait::kDefaultPauseUs, Between::Pause},
        {"", 8, spinwait::kDefaultPauseUs, Between::Pause},
        {nullptr, 1, spinwait::kDefaultYieldUs, Between::Yield},
        {"25", 4, 25, Between::Pause},
        {"25", 1, 25, Between::Yield},
        {"0", 4, 0, Between::Pause},
        {"0", 1, 0, Between::Yield},
        {"99999", 2, spinwait::kMaxBudgetUs, Between::Pause},
        {"-5", 2, spinwait::kDefaultPauseUs, Between::Pause},
        {"12us", 1, spinwait::kDefaultYieldUs, Between::Yield},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting ? c.setting : "(unset)") + " on " +
                     std::to_string(c.cpus) + " CPUs");
        Budget budget = spinwait::budgetFor(c.setting, c.cpus);
        EXPECT_EQ(budget.us, c.us);
        EXPECT_EQ(budget.between, c.between);
    }
}

// The budgets are far above what the tries need, so that a thread that the scheduler puts
// aside for a while on a loaded machine (a yield can take milliseconds there) still gets
// its tries in: the test is about how the tries end, not how fast they are.
TEST(SpinPoll, TakesWhatArrivesWithinTheBudgetAndGivesUpAfterIt) {
    for (Between between : {Between::Pause, Between::Yield}) {
        SCOPED_TRACE(between == Between::Pause ? "pause" : "yield");
        int tries = 0;
        EXPECT_TRUE(spinwait::pollFor(Budget{500000, between}, [&] { return ++tries == 5; }));
        EXPECT_EQ(tries, 5);

        tries = 0;
        EXPECT_FALSE(spinwait::pollFor(Budget{20000, between}, [&] { return ++tries < 0; }));
        EXPECT_GT(tries, 1);

        tries = 0;
        EXPECT_FALSE(spinwait::pollFor(Budget{0, between}, [&] { return ++tries > 0; }));
        EXPECT_EQ(tries, 0);
    }
}
