// Stand-in host program: speaks the host side of the protocol through the project's own
// transport code, journals what it receives, and can be told to misbehave, so that the
// library can be tested against a real second process.
//
// Environment:
//   VYN_STUB_JOURNAL  file to append the journal to (argv, cwd, env entries, commands)
//   VYN_STUB_ENV      comma-separated names of environment entries to journal
//   VYN_STUB_PING     result code for ping (default 0)
//   VYN_STUB_QUIT_EXTRA  comma-separated result codes posted before the farewell
//   VYN_STUB_LINGER_MS  milliseconds to stay alive, holding the segment, after the farewell
//   VYN_STUB_MODE     hang | exit | die-on-N | die-locked-on-N | die-mid-enqueue-on-N
// A run_js text starting with "@stub events N SIZE" posts N events (codes 100, 101, ...)
// whose texts are SIZE bytes long ("event <i>" padded with dots; empty for SIZE 0) before
// it answers; "@stub stream N SIZE" answers first and then posts them, so that a polling
// caller consumes them while they are produced.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log.h"
#include "peer_process.h"
#include "shm.h"
#include "shm_layout.h"
#include "shm_queue.h"

namespace {

constexpr int kFarewell = 36379;

std::string env(const char* name, const char* fallback = "") {
    const char* value = std::getenv(name);
    return value != nullptr ? value : fallback;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, separator)) {
        if (!part.empty()) {
            parts.push_back(part);
        }
    }
    return parts;
}

class Journal {
  public:
    explicit Journal(const std::string& path)
        : file_(path.empty() ? nullptr : std::fopen(path.c_str(), "ab")) {}
    ~Journal() {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }
    void line(const std::string& text) {
        if (file_ != nullptr) {
            std::fprintf(file_, "%s\n", text.c_str());
            std::fflush(file_);
        }
    }
    // The payload is written whole after its length, so any byte can be read back.
    void command(int code, const std::string& payload) {
        if (file_ != nullptr) {
            std::fprintf(file_, "cmd %d %zu\n", code, payload.size());
            std::fwrite(payload.data(), 1, payload.size(), file_);
            std::fputc('\n', file_);
            std::fflush(file_);
        }
    }

  private:
    FILE* file_;
};

// Which command (if any) triggers a failure mode, e.g. "die-on-6" gives 6.
int modeCode(const std::string& mode, const char* prefix) {
    size_t length = std::strlen(prefix);
    return mode.compare(0, length, prefix) == 0 ? std::atoi(mode.c_str() + length) : -1;
}

// Takes both blocks of a message and links it halfway, then ends while holding the lock.
[[noreturn]] void dieMidEnqueue(Shm& shm, int queue) {
    int p = shm.alloc(8);
    int c = shm.alloc(16);
    (void)p;
    shm.lock();
    auto* header = static_cast<unsigned char*>(shm.ref(shm.slot(queue)));
    shmlayout::store32(header + shmlayout::kQueueTail, c);
    std::_Exit(7);
}

void postEvents(ShmQueue& events, int count, size_t size) {
    for (int i = 0; i < count; ++i) {
        std::string text;
        if (size > 0) {
            text = "event " + std::to_string(i);
            text.resize(size, '.');
        }
        events.enqueue(100 + i, text);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Journal journal(env("VYN_STUB_JOURNAL"));
    journal.line("start pid=" + std::to_string(currentProcessId()));
    journal.line("argc=" + std::to_string(argc));
    for (int i = 0; i < argc; ++i) {
        journal.line("argv[" + std::to_string(i) + "]=" + argv[i]);
    }
    std::error_code error;
    const std::filesystem::path cwd = std::filesystem::current_path(error);
    journal.line("cwd=" + (error ? std::string("?") : cwd.string()));
    for (const std::string& name : split(env("VYN_STUB_ENV"), ',')) {
        const char* value = std::getenv(name.c_str());
        journal.line("env " + name + (value != nullptr ? "=" + std::string(value) : " unset"));
    }
    std::fprintf(stdout, "stand-in host started\n");
    std::fflush(stdout);

    const std::string mode = env("VYN_STUB_MODE");
    if (mode == "exit") {
        return 0;
    }
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s SEGMENT SIZE 1 2 3\n", argv[0]);
        return 2;
    }
    Shm shm(argv[1], std::strtoull(argv[2], nullptr, 10), false);
    if (!shm.isValid()) {
        std::fprintf(stderr, "cannot open segment %s\n", argv[1]);
        return 2;
    }
    std::unique_ptr<PeerWatch> parent = watchParentProcess();
    shm.setPeer(parent.get());
    ShmQueue commands(&shm, std::atoi(argv[3]), false);
    ShmQueue results(&shm, std::atoi(argv[4]), false);
    ShmQueue events(&shm, std::atoi(argv[5]), false);
    if (!commands.ok() || !results.ok() || !events.ok()) {
        std::fprintf(stderr, "cannot open the queues of %s\n", argv[1]);
        return 2;
    }

    const int pingCode = std::atoi(env("VYN_STUB_PING", "0").c_str());
    const int dieOn = modeCode(mode, "die-on-");
    const int dieLockedOn = modeCode(mode, "die-locked-on-");
    const int dieMidEnqueueOn = modeCode(mode, "die-mid-enqueue-on-");
    int contexts = 0;
    int windows = 0;
    int code = 0;
    std::string payload;
    // Ends when the library's process ends, so a crashed test leaves no host behind.
    while (commands.dequeue(code, payload, true)) {
        journal.command(code, payload);
        if (mode == "hang") {
            continue;
        }
        if (code == dieOn) {
            std::_Exit(7);
        }
        if (code == dieLockedOn) {
            shm.lock();
            std::_Exit(7);
        }
        if (code == dieMidEnqueueOn) {
            dieMidEnqueue(shm, std::atoi(argv[4]));
        }
        switch (code) {
            case 1:
                results.enqueue(pingCode);
                break;
            case 2:
                for (const std::string& extra : split(env("VYN_STUB_QUIT_EXTRA"), ',')) {
                    results.enqueue(std::atoi(extra.c_str()));
                }
                results.enqueue(kFarewell);
                journal.line("quit");
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(std::atoi(env("VYN_STUB_LINGER_MS", "0").c_str())));
                commands.cleanup();
                results.cleanup();
                events.cleanup();
                return 0;
            case 3:
                results.enqueue(++contexts);
                break;
            case 4:
                results.enqueue(100 + ++windows);
                break;
            case 5:
            case 24:
                break;  // no result
            case 8: {
                int count = 0;
                size_t size = 0;
                size_t at = payload.find("@stub events ");
                if (at != std::string::npos) {
                    std::sscanf(payload.c_str() + at, "@stub events %d %zu", &count, &size);
                    postEvents(events, count, size);
                }
                results.enqueue(8);
                at = payload.find("@stub stream ");
                if (at != std::string::npos) {
                    std::sscanf(payload.c_str() + at, "@stub stream %d %zu", &count, &size);
                    postEvents(events, count, size);
                }
                break;
            }
            case 9:
                results.enqueue(0, "js:" + payload);
                break;
            default:
                results.enqueue(code);
                break;
        }
    }
    journal.line("library gone");
    return 3;
}
