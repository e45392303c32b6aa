#include "spin_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using spinwait::Between;
using spinwait::Budget;

TEST(SpinBudget, FollowsTheSettingTheUsableCpusAndWhatIsAwaited) {
    using spinwait::Awaited;
    struct Case {
        const char* setting;
        unsigned cpus;
        Awaited what;
        unsigned us;
        Between between;
    };
    const Case cases[] = {
        {nullptr, 2, Awaited::Short, spinwait::kDefaultPauseUs, Between::Pause},
        {"", 8, Awaited::Short, spinwait::kDefaultPauseUs, Between::Pause},
        {nullptr, 1, Awaited::Short, spinwait::kDefaultYieldUs, Between::Yield},
        {nullptr, 2, Awaited::Answer, spinwait::kDefaultAnswerPauseUs, Between::Pause},
        {nullptr, 4, Awaited::Burst, spinwait::kDefaultAnswerPauseUs, Between::Pause},
        // On one CPU a long poll would only keep the peer from answering.
        {nullptr, 1, Awaited::Answer, spinwait::kDefaultYieldUs, Between::Yield},
        {nullptr, 1, Awaited::Burst, spinwait::kDefaultYieldUs, Between::Yield},
        // The setting holds for every wait.
        {"25", 4, Awaited::Short, 25, Between::Pause},
        {"25", 4, Awaited::Answer, 25, Between::Pause},
        {"25", 1, Awaited::Burst, 25, Between::Yield},
        {"0", 4, Awaited::Answer, 0, Between::Pause},
        {"0", 1, Awaited::Short, 0, Between::Yield},
        {"99999", 2, Awaited::Short, spinwait::kMaxBudgetUs, Between::Pause},
        {"-5", 2, Awaited::Short, spinwait::kDefaultPauseUs, Between::Pause},
        {"-5", 2, Awaited::Answer, spinwait::kDefaultAnswerPauseUs, Between::Pause},
        {"12us", 1, Awaited::Short, spinwait::kDefaultYieldUs, Between::Yield},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting ? c.setting : "(unset)") + " on " +
                     std::to_string(c.cpus) + " CPUs, kind " +
                     std::to_string(static_cast<int>(c.what)));
        Budget budget = spinwait::budgetFor(c.setting, c.cpus, c.what);
        EXPECT_EQ(budget.us, c.us);
        EXPECT_EQ(budget.between, c.between);
    }
}

// A run of commands is met by the long poll, a pause ends it: the first command after the
// pause gets the short poll again, and the one after it (close behind) the long one.
TEST(BurstBudget, PollsLongOnlyWhileMessagesComeWithinTheLongBudget) {
    using std::chrono::microseconds;
    const Budget base{10, Between::Pause};
    const Budget burst{500, Between::Pause};
    spinwait::BurstBudget budget(base, burst);
    const auto t0 = spinwait::BurstBudget::Clock::time_point{} + std::chrono::hours(1);
    struct Step {
        long long atUs;  // when the message is taken
        unsigned expectedUs;
    };
    const Step steps[] = {
        {0, 10},       // the first message: nothing to go by
        {200, 500},    // 200 µs later: a run
        {700, 500},    // exactly the long budget later: still a run
        {1201, 10},    // 501 µs later: the run ended
        {1301, 500},   // close behind again
        {900000, 10},  // after a long pause
    };
    for (const Step& step : steps) {
        SCOPED_TRACE("message at " + std::to_string(step.atUs) + " us");
        EXPECT_EQ(budget.afterMessage(t0 + microseconds(step.atUs)).us, step.expectedUs);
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
