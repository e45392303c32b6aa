// The thread that waits on the command queue and hands every command to the GUI thread.
// It has its own opener handle of the segment, used by this thread alone.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class PeerWatch;
class Shm;
class ShmQueue;

struct Command {
    int code = 0;
    std::string payload;
};

class CommandReader {
  public:
    // `inBurst`: the command came soon after the one before, as in a run of commands.
    using Deliver = std::function<void(Command, bool inBurst)>;
    using Lost = std::function<void()>;

    CommandReader(const char* segment, size_t size, int commandQueue);
    ~CommandReader();
    CommandReader(const CommandReader&) = delete;
    CommandReader& operator=(const CommandReader&) = delete;

    bool ok() const;

    // Starts the thread. Every command goes to `deliver` in queue order; the quit command
    // is the last one read. `lost` is called once when the library's process has ended.
    void start(Deliver deliver, Lost lost);
    void join();

  private:
    void run();

    std::unique_ptr<Shm> shm_;
    std::unique_ptr<ShmQueue> commands_;
    std::unique_ptr<PeerWatch> parent_;
    Deliver deliver_;
    Lost lost_;
    std::thread thread_;
};
