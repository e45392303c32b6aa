// Message queues between two processes and under signals, with POSIX calls.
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
#include "queue_fixture.h"
#include "shm.h"
#include "shm_layout.h"
#include "shm_queue.h"

using namespace shmlayout;

namespace {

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
