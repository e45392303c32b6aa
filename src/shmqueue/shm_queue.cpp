#include "shm_queue.h"

#include <cstdio>
#include <cstring>

#include "cancellation.h"
#include "log.h"
#include "names.h"
#include "peer.h"
#include "shm.h"
#include "shm_layout.h"
#include "shm_sem.h"

using namespace shmlayout;

namespace {

// The count a queue header holds, clamped to what can be true: nothing waits without a
// head, and no more messages fit than a node and a one-byte text each take.
int plausibleCount(const Shm& shm, int32_t count, int32_t head) {
    if (head == kNone) {
        return 0;
    }
    const int32_t most = static_cast<int32_t>(shm.size() / (2 * kBlockHeader + kNodeSize + 1));
    return count < 1 ? 1 : (count > most ? most : count);
}

}  // namespace

std::string noRoomNow(Shm& shm, size_t length) {
    // The message's payload block and node block after the three queue headers.
    const uint64_t emptySegmentNeeds = kBlockAreaStart + 3 * (kBlockHeader + kQueueHeaderSize) +
                                       kBlockHeader + length + 1 + kBlockHeader + kNodeSize;
    if (emptySegmentNeeds >= shm.size() || !shm.usable() || !shm.lock()) {
        return "";
    }
    long waiting = 0;
    for (int queue = 1; queue <= 3; ++queue) {
        const int header = shm.slot(queue);
        if (shm.dataBlockOk(header, kQueueHeaderSize)) {
            const auto* at = static_cast<const unsigned char*>(shm.ref(header));
            waiting += plausibleCount(shm, load32(at + kQueueCount), load32(at + kQueueHead));
        }
    }
    shm.unlock();
    if (waiting == 0) {
        return "";
    }
    return "no room for " + std::to_string(length) + " bytes now: the segment holds " +
           std::to_string(waiting) + " messages waiting to be read";
}

std::string resultWithoutRoomText(Shm& shm, size_t length) {
    const std::string why = noRoomNow(shm, length);
    return !why.empty()
               ? why
               : "the result is too large for the shared segment: " + std::to_string(length) +
                     " bytes";
}

ShmQueue::ShmQueue(Shm* shm, int n, bool owner)
    : shm_(shm), owner_(owner), n_(n), waitBudget_(ShmSem::pollBudget(spinwait::Awaited::Short)) {
    if (!shm_->isValid()) {
        return;
    }
    if (owner) {
        // No lock needed: the creator builds its queues before any opener is started.
        int d = shm_->alloc(kQueueHeaderSize);
        if (d == kNone) {
            logMessage(kLogError, "cannot allocate the header of queue %d\n", n);
            return;
        }
        shm_->setSlot(n, d);
        header_ = static_cast<unsigned char*>(shm_->ref(d));
        store32(header_ + kQueueHead, kNone);
        store32(header_ + kQueueTail, kNone);
        store32(header_ + kQueueCount, 0);
    } else {
        int d = shm_->slot(n);
        if (!shm_->dataBlockOk(d, kQueueHeaderSize)) {
            logMessage(kLogError, "queue %d has no valid header in segment %s\n", n, shm_->name());
            return;
        }
        header_ = static_cast<unsigned char*>(shm_->ref(d));
    }
    sem_.reset(shm_->sem(protocol::queueSemaphoreName(shm_->name(), n).c_str(), owner));
    if (!sem_->ok()) {
        sem_.reset();
    }
}

ShmQueue::~ShmQueue() {
    if (!owner_) {
        // An opener leaves its semaphore to cleanup().
        sem_.release();
    }
}

void ShmQueue::cleanup() {
    sem_.reset();
}

bool ShmQueue::enqueue(int code) {
    return enqueue(code, "", 0);
}

bool ShmQueue::enqueue(int code, const std::string& text) {
    return enqueue(code, text.data(), text.size());
}

bool ShmQueue::enqueue(int code, const char* text, size_t length) {
    return enqueueWith(code, length, [&](char* at) {
        if (length > 0) {
            std::memcpy(at, text, length);
        }
    });
}

ShmQueue::Hold::Hold(Shm& shm) : shm_(shm), held_(shm.usable() && shm.lock()) {}

ShmQueue::Hold::~Hold() {
    if (held_) {
        shm_.unlock();
    }
}

char* ShmQueue::reserve(size_t length) {
    if (!ok() || !shm_->usable()) {
        return nullptr;
    }
    int p = kNone;
    int c = kNone;
    {
        Hold hold(*shm_);
        if (!hold) {
            return nullptr;
        }
        p = shm_->alloc(length + 1);
        c = p == kNone ? kNone : shm_->alloc(kNodeSize);
        if (c == kNone && p != kNone) {
            // The payload may have taken a free block whole that holds the node as well.
            c = shm_->allocBehind(p, kNodeSize);
        }
        if (c == kNone) {
            shm_->free(p);
        }
    }
    if (c == kNone) {
        if (shm_->usable()) {
            // Room that waiting messages hold is named as such: collecting them makes room.
            const std::string why = noRoomNow(*shm_, length);
            if (why.empty()) {
                logMessage(kLogError,
                           "shared memory segment %s is full: cannot queue a message of %zu "
                           "bytes on queue %d\n",
                           shm_->name(), length, n_);
            } else {
                logMessage(kLogError, "shared memory segment %s: %s; cannot queue it on queue %d\n",
                           shm_->name(), why.c_str(), n_);
            }
        }
        return nullptr;
    }
    payload_ = p;
    node_ = c;
    auto* text = static_cast<char*>(shm_->ref(p));
    text[length] = 0;
    return text;
}

bool ShmQueue::link(int code) {
    const int p = payload_;
    const int c = node_;
    payload_ = node_ = kNone;
    auto* node = static_cast<unsigned char*>(shm_->ref(c));
    store32(node + kNodeCode, code);
    store32(node + kNodePayload, p);
    store32(node + kNodeNext, kNone);

    int32_t tail = load32(header_ + kQueueTail);
    if (tail != kNone && !shm_->dataBlockOk(tail, kNodeSize)) {
        shm_->markCorrupt("queue tail", tail);
        return false;
    }
    store32(node + kNodePrev, tail);
    if (tail != kNone) {
        store32(static_cast<unsigned char*>(shm_->ref(tail)) + kNodeNext, c);
    }
    store32(header_ + kQueueTail, c);
    if (load32(header_ + kQueueHead) == kNone) {
        store32(header_ + kQueueHead, c);
    }
    store32(header_ + kQueueCount, load32(header_ + kQueueCount) + 1);
    return true;
}

void ShmQueue::announce() {
    sem_->post();
}

void ShmQueue::wakeWaiterOfLostSegment() {
    if (!shm_->usable() && sem_ != nullptr) {
        sem_->post();
    }
}

bool ShmQueue::dequeue(int& code, std::string& text, bool wait) {
    return dequeueWith(code, wait,
                       [&text](const char* data, size_t length) { text.assign(data, length); });
}

bool ShmQueue::claim(int& code, const char*& text, size_t& length, bool wait) {
    if (!ok() || !shm_->usable()) {
        return false;
    }
    if (wait) {
        PeerWatch* peer = shm_->peer();
        bool taken;
        {
            // The one place where a caller's thread may be cancelled: nothing is held yet,
            // and the message stays in the queue for whoever waits next.
            CancelWindow window;
            taken = sem_->wait(peer, waitBudget_);
        }
        if (!taken) {
            if (peer != nullptr && !peer->alive()) {
                shm_->markPeerLost();
            }
            return false;
        }
        // A wait can be woken on purpose once the segment is given up (its peer ended):
        // the count it took then stands for no message.
        if (!shm_->usable()) {
            return false;
        }
    } else if (!sem_->trywait()) {
        return false;
    }
    if (!shm_->lock()) {
        return false;
    }
    int32_t n = load32(header_ + kQueueHead);
    if (!shm_->dataBlockOk(n, kNodeSize)) {
        shm_->markCorrupt("queue head", n);
        shm_->unlock();
        return false;
    }
    auto* node = static_cast<unsigned char*>(shm_->ref(n));
    int32_t next = load32(node + kNodeNext);
    if (next != kNone && !shm_->dataBlockOk(next, kNodeSize)) {
        shm_->markCorrupt("queue node link", next);
        shm_->unlock();
        return false;
    }
    store32(header_ + kQueueHead, next);
    if (next == kNone) {
        store32(header_ + kQueueTail, kNone);
    }
    store32(header_ + kQueueCount, load32(header_ + kQueueCount) - 1);
    shm_->unlock();

    // The node is unlinked and private to this process now.
    int32_t p = load32(node + kNodePayload);
    // The terminator is searched within the capacity as it was checked: the other side
    // may change the word meanwhile.
    const int32_t capacity = shm_->dataCapacity(p);
    if (capacity < 1) {
        shm_->markCorrupt("message payload", p);
        return false;
    }
    const auto* payload = static_cast<const unsigned char*>(shm_->ref(p));
    const void* end = std::memchr(payload, 0, static_cast<size_t>(capacity));
    if (end == nullptr) {
        shm_->markCorrupt("unterminated payload", p);
        return false;
    }
    text = reinterpret_cast<const char*>(payload);
    length = static_cast<size_t>(static_cast<const unsigned char*>(end) - payload);
    code = load32(node + kNodeCode);
    payload_ = p;
    node_ = n;
    return true;
}

void ShmQueue::release() {
    const int p = payload_;
    const int c = node_;
    payload_ = node_ = kNone;
    // Both blocks go back in one hold, in the order a peer expects on the free list: the
    // payload first, so that the node ends up at the head.
    Hold hold(*shm_);
    if (hold) {
        shm_->free(p);
        shm_->free(c);
    }
}

int ShmQueue::depth() {
    if (!ok() || !shm_->usable() || !shm_->lock()) {
        return -1;
    }
    const int32_t count = load32(header_ + kQueueCount);
    const int32_t head = load32(header_ + kQueueHead);
    shm_->unlock();
    // The count is the peer's word: give only what can be true.
    return plausibleCount(*shm_, count, head);
}
