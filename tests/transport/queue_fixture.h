// The queue tests' fixture, for every platform.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "peer_process.h"
#include "shm.h"
#include "shm_layout.h"
#include "shm_queue.h"

// A fresh segment with the library's three queues under a name of this test process; the
// owning handles remove the names when the fixture drops them.
class QueueTest : public ::testing::Test {
  protected:
    void SetUp() override {
        static int counter = 0;
        name_ = "vyntestq-" + std::to_string(currentProcessId()) + "-" + std::to_string(++counter);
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
    }
    ShmQueue& queue(int n) { return *queues_[n - 1]; }
    int32_t word(int offset) const {
        return shmlayout::load32(static_cast<unsigned char*>(shm_->ref(0)) + offset);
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
