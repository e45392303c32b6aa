// First-in, first-out queue of (code, text) messages inside the shared segment, with a
// named semaphore that counts the messages waiting.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

class Shm;
class ShmSem;

class ShmQueue {
  public:
    // Creator: allocates queue n's header and publishes it in slot n. Opener: finds the
    // header through slot n. Both create or open the semaphore "sem_<segment>_<n>".
    ShmQueue(Shm* shm, int n, bool owner);
    ~ShmQueue();
    ShmQueue(const ShmQueue&) = delete;
    ShmQueue& operator=(const ShmQueue&) = delete;

    // Closes the semaphore whatever the role (the creator also removes its name).
    void cleanup();

    // Appends a message. False when it could not be delivered: the segment is exhausted
    // (nothing is left allocated), or it cannot be used any more.
    bool enqueue(int code, const std::string& text);
    bool enqueue(int code);
    bool enqueue(int code, const char* text, size_t length);

    // Removes the first message. With wait false, returns false at once when none is
    // waiting. A blocking wait gives false when the peer has ended or the wait failed.
    bool dequeue(int& code, std::string& text, bool wait);

    // Messages in the queue, or -1 when the segment cannot be used.
    int depth();

    // Whether the header and the semaphore were obtained.
    bool ok() const { return header_ != nullptr && sem_ != nullptr; }
    int number() const { return n_; }

  private:
    Shm* shm_;
    unsigned char* header_ = nullptr;
    std::unique_ptr<ShmSem> sem_;
    bool owner_;
    int n_;
};
