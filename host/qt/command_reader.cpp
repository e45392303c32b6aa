#include "command_reader.h"

#include <pthread.h>

#include <chrono>

#include "log.h"
#include "peer_process.h"
#include "protocol.h"
#include "shm.h"
#include "shm_queue.h"
#include "shm_sem.h"
#include "spin_wait.h"

CommandReader::CommandReader(const char* segment, size_t size, int commandQueue)
    : shm_(std::make_unique<Shm>(segment, size, false)) {
    if (shm_->isValid()) {
        commands_ = std::make_unique<ShmQueue>(shm_.get(), commandQueue, false);
    }
    // The wait for commands sleeps until a command comes or the library's process ends,
    // which wakes it through the queue's own semaphore; it never wakes on a timer.
    parent_ = watchParentProcessQuietly([this] {
        shm_->markPeerLost();
        if (commands_ != nullptr) {
            commands_->wakeWaiterOfLostSegment();
        }
    });
    shm_->setPeer(parent_.get());
}

CommandReader::~CommandReader() {
    join();
    // The watch's thread may wake the queue until the watch is gone.
    shm_->setPeer(nullptr);
    parent_.reset();
    if (commands_ != nullptr) {
        commands_->cleanup();
    }
}

bool CommandReader::ok() const {
    return shm_->isValid() && commands_ != nullptr && commands_->ok();
}

void CommandReader::start(Deliver deliver, Lost lost) {
    deliver_ = std::move(deliver);
    lost_ = std::move(lost);
    thread_ = std::thread([this] { run(); });
    // Named, so that its sleep can be seen from outside (/proc/PID/task/*/comm).
    pthread_setname_np(thread_.native_handle(), "vyn-commands");
}

void CommandReader::join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

void CommandReader::run() {
    // Commands that come in quick succession are met by a poll; an idle library costs one
    // unsuccessful poll after its last command.
    spinwait::BurstBudget budget(ShmSem::pollBudget(spinwait::Awaited::Short),
                                 ShmSem::pollBudget(spinwait::Awaited::Burst));
    for (;;) {
        Command command;
        if (!commands_->dequeue(command.code, command.payload, true)) {
            // The wait gives up when the library's process has ended or the segment
            // cannot be used any more; a failed wait on a live link is tried again.
            if (!parent_->alive() || !shm_->usable()) {
                logMessage(kLogInfo, "the library's process is gone; stopping\n");
                lost_();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        commands_->setWaitBudget(budget.afterMessage(spinwait::BurstBudget::Clock::now()));
        bool quit = command.code == protocol::kQuit;
        deliver_(std::move(command), budget.inBurst());
        if (quit) {
            return;
        }
    }
}
