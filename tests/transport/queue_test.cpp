// Message queues in a real segment: order, texts, layout, depth, and two processes.
#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "names.h"
#include "peer.h"
#include "shm.h"
#include "shm_layout.h"
#include "shm_queue.h"

using namespace shmlayout;

namespace {

class QueueTest : public ::testing::Test {
  protected:
    void SetUp() override {
        static int counter = 0;
        name_ = "vyntestq-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
        shm_.reset(new Shm(name_.c_str(), 10485760, true));
        ASSERT_TRUE(shm_->isValid());
        for (int n = 1; n <= 3; ++n) {
            queues_.emplace_back(new ShmQueue(shm_.get(), n, true));
            ASSERT_TRUE(queues_.back()->ok());
        }
    }
    void TearDown() override {
        queues_.clear();
        shm_.reset();
        shm_unlink(name_.c_str());
        sem_unlink((protocol::lockName(name_)).c_str());
        for (int n = 1; n <= 3; ++n) {
            sem_unlink((protocol::queueSemaphoreName(name_, n)).c_str());
        }
    }
    ShmQueue& queue(int n) { return *queues_[n - 1]; }
    int32_t word(int offset) const {
        return load32(static_cast<unsigned char*>(shm_->ref(0)) + offset);
    }
    std::vector<int32_t> freeList() const {
        std::vector<int32_t> blocks;
        for (int32_t b = word(8); b != -1 && blocks.size() < 100; b = word(b)) {
            blocks.push_back(b);
        }
        return blocks;
    }

    std::string name_;
    std::unique_ptr<Shm> shm_;
    std::vector<std::unique_ptr<ShmQueue>> queues_;
};

TEST_F(QueueTest, MessagesComeOutInOrderWithTheirCodesAndTexts) {
    ASSERT_TRUE(queue(1).enqueue(1, "a"));
    ASSERT_TRUE(queue(1).enqueue(2, "bb"));
    ASSERT_TRUE(queue(1).enqueue(3));
    EXPECT_EQ(queue(1).depth(), 3);
    const std::vector<std::pair<int, std::string>> expected = {{1, "a"}, {2, "bb"}, {3, ""}};
    for (const auto& [code, text] : expected) {
        int gotCode = -1;
        std::string gotText = "stale";
        ASSERT_TRUE(queue(1).dequeue(gotCode, gotText, true));
        EXPECT_EQ(gotCode, code);
        EXPECT_EQ(gotText, text);
    }
    EXPECT_EQ(queue(1).depth(), 0);
    auto* header = static_cast<unsigned char*>(shm_->ref(shm_->slot(1)));
    EXPECT_EQ(load32(header + kQueueHead), -1);
    EXPECT_EQ(load32(header + kQueueTail), -1);
    EXPECT_EQ(load32(header + kQueueCount), 0);
}

TEST_F(QueueTest, TextIsCutAtAnEmbeddedNul) {
    ASSERT_TRUE(queue(2).enqueue(7, std::string("ab\0cd", 5)));
    int code = 0;
    std::string text;
    ASSERT_TRUE(queue(2).dequeue(code, text, false));
    EXPECT_EQ(text, "ab");
}

TEST_F(QueueTest, NonBlockingDequeueOfAnEmptyQueueChangesNothingAndSaysNothing) {
    int code = 42;
    std::string text = "kept";
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(queue(3).dequeue(code, text, false));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(code, 42);
    EXPECT_EQ(text, "kept");
}

TEST_F(QueueTest, DepthCountsWhatIsLeft) {
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(queue(3).enqueue(i, "x"));
    }
    int code;
    std::string text;
    ASSERT_TRUE(queue(3).dequeue(code, text, false));
    EXPECT_EQ(queue(3).depth(), 2);
}

TEST_F(QueueTest, MessageBlocksAreCarvedAndReusedAtTheWireOffsets) {
    ASSERT_EQ(word(0), 504);
    ASSERT_TRUE(queue(1).enqueue(1));
    auto* header = static_cast<unsigned char*>(shm_->ref(shm_->slot(1)));
    int32_t node = load32(header + kQueueHead);
    EXPECT_EQ(node, 537);
    EXPECT_EQ(load32(static_cast<unsigned char*>(shm_->ref(node)) + kNodePayload), 520);
    EXPECT_EQ(load32(static_cast<unsigned char*>(shm_->ref(node)) + kNodePrev), -1);
    int code;
    std::string text;
    ASSERT_TRUE(queue(1).dequeue(code, text, true));
    // The node is released after its payload, so it heads the free list.
    EXPECT_EQ(freeList(), (std::vector<int32_t>{521, 504}));
    ASSERT_TRUE(queue(1).enqueue(2, "fifteen bytes!!"));
    node = load32(header + kQueueHead);
    EXPECT_EQ(load32(static_cast<unsigned char*>(shm_->ref(node)) + kNodePayload), 537);
    EXPECT_EQ(node, 553 + 16);
}

TEST_F(QueueTest, QueueHeaderIsPublishedInItsSlotAndSemaphoreIsNamedAfterIt) {
    EXPECT_EQ(shm_->slot(2), 464);
    sem_t* sem = sem_open((protocol::queueSemaphoreName(name_, 2)).c_str(), O_RDWR);
    ASSERT_NE(sem, SEM_FAILED);
    ASSERT_TRUE(queue(2).enqueue(1, "x"));
    int value = -1;
    sem_getvalue(sem, &value);
    EXPECT_EQ(value, 1);
    sem_close(sem);
}

TEST_F(QueueTest, OpenerInAnotherProcessExchangesMessagesBothWays) {
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        alarm(20);  // watchdog: the child never outlives a stuck test
        Shm opener(name_.c_str(), 10485760, false);
        ShmQueue commands(&opener, 1, false);
        ShmQueue results(&opener, 2, false);
        if (!opener.isValid() || !commands.ok() || !results.ok()) {
            _exit(2);
        }
        int code;
        std::string text;
        for (int i = 0; i < 200; ++i) {
            if (!commands.dequeue(code, text, true)) {
                _exit(3);
            }
            results.enqueue(code + 1, text + "!");
        }
        commands.cleanup();
        results.cleanup();
        _exit(0);
    }
    for (int i = 0; i < 200; ++i) {
        std::string text(static_cast<size_t>(i * 37 % 3000), static_cast<char>('a' + i % 26));
        ASSERT_TRUE(queue(1).enqueue(i, text));
        int code = -1;
        std::string reply;
        ASSERT_TRUE(queue(2).dequeue(code, reply, true));
        ASSERT_EQ(code, i + 1);
        ASSERT_EQ(reply, text + "!");
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Both processes released what they consumed: only the three headers stay in use.
    int top, freeCount, freeBytes, usedCount, usedBytes;
    double fill;
    ASSERT_TRUE(shm_->info(top, freeCount, freeBytes, usedCount, usedBytes, fill));
    EXPECT_EQ(usedCount, 3);
}

class AlwaysAlive : public PeerWatch {
  public:
    bool alive() override { return true; }
};

// Signals that interrupt a blocking wait (no SA_RESTART) must not end it early.
TEST_F(QueueTest, BlockingDequeueSurvivesInterruptingSignals) {
    AlwaysAlive peer;
    for (PeerWatch* watch : {static_cast<PeerWatch*>(nullptr), static_cast<PeerWatch*>(&peer)}) {
        shm_->setPeer(watch);
        struct sigaction quiet {
        }, previous{};
        quiet.sa_handler = [](int) {};
        ASSERT_EQ(sigaction(SIGALRM, &quiet, &previous), 0);
        pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            alarm(20);
            usleep(200 * 1000);
            Shm opener(name_.c_str(), 10485760, false);
            ShmQueue results(&opener, 2, false);
            bool sent = results.enqueue(9, "late");
            results.cleanup();
            _exit(sent ? 0 : 1);
        }
        itimerval every5ms{{0, 5000}, {0, 5000}};
        setitimer(ITIMER_REAL, &every5ms, nullptr);
        int code = 0;
        std::string text;
        bool got = queue(2).dequeue(code, text, true);
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &previous, nullptr);
        EXPECT_TRUE(got);
        EXPECT_EQ(code, 9);
        EXPECT_EQ(text, "late");
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_EQ(status, 0);
    }
    shm_->setPeer(nullptr);
}

}  // namespace
