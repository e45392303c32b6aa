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
//   VYN_STUB_MODE     hang | exit | die-on-N | die-locked-on-N | die-mid-enqueue-on-N | stress |
//                     echo | answer-twice-on-N | quit-silent | quit-other | quit-chatter-MS |
//                     never-attach | chatter
//     echo: every waiting window command answers its "wv" number instead of its code.
//     answer-twice-on-N: command N is answered twice.
//     quit-silent: quit is never answered; quit-other: quit is answered with code 0 instead
//     of the farewell. Both go on serving commands. quit-chatter-MS: quit is answered with
//     code 0 every MS milliseconds, never with the farewell, until the host is ended.
//     never-attach: lives without ever opening the segment.
//     chatter: writes "out I" and "err I" lines, I = 0..199, to standard output and standard
//     error in turn at start, then works normally.
// A run_js or call_js text containing "@stub sleep MS" is answered after MS milliseconds.
// A run_js text containing "@stub hold-lock MS" is answered; 200 ms later the host takes the
// segment lock and holds it for MS milliseconds.
// A run_js text starting with "@stub events N SIZE" posts N events (codes 100, 101, ...)
// whose texts are SIZE bytes long ("event <i>" padded with dots; empty for SIZE 0) before
// it answers; "@stub stream N SIZE" answers first and then posts them, so that a polling
// caller consumes them while they are produced. Events that no longer fit are dropped: the
// room for the command's result is held back. Each line "@stub event CODE TEXT" of a run_js
// text posts one event of that code and text before the answer; a call_js text
// "@stub answer CODE TEXT" is answered with that code and text, and "@stub big N" with N
// bytes (a result that may not fit; the host then answers -2 with a short text).
//
// Stress mode: a second thread floods queue 3 with checksummed events of random sizes,
// "<seq> <length> <checksum> <body>" with code seq, keeping at most 16 waiting; "@stub flood
// off" and "@stub flood on" in a run_js text pause and resume it. call_js answers code 9 with
// "<js length> <js checksum> <n> <checksum> <body>", where the js text starts with the
// decimal reply length n and body is n random bytes; a reply that does not fit gives -9.
// A call_js on window 0 is a request to the host itself (host_requests.h), in every mode;
// close, set_url, set_html and run_js tell it what happens to the windows.
// Outside stress mode call_js answers 0 with "js:" and the payload, or -2 with a short text
// when that does not fit in the segment.
// Checksums are 32-bit FNV-1a, in hex.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_codes.h"
#include "host_ops.h"
#include "host_requests.h"
#include "log.h"
#include "peer_process.h"
#include "protocol.h"
#include "shm.h"
#include "shm_layout.h"
#include "shm_queue.h"

namespace {

constexpr int kChatterLines = 200;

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
    void command(int code, const char* payload, size_t length) {
        if (file_ != nullptr) {
            std::fprintf(file_, "cmd %d %zu\n", code, length);
            std::fwrite(payload, 1, length, file_);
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

// A result must always find room, or the library would wait for it for ever: while events
// are posted, blocks for the result's payload and node are held back.
void postEvents(Shm& shm, ShmQueue& events, int count, size_t size) {
    int reservedPayload = shm.alloc(4096);
    int reservedNode = shm.alloc(shmlayout::kNodeSize);
    for (int i = 0; i < count; ++i) {
        std::string text;
        if (size > 0) {
            text = "event " + std::to_string(i);
            text.resize(size, '.');
        }
        if (!events.enqueue(100 + i, text)) {
            std::fprintf(stderr, "dropped %d of %d events\n", count - i, count);
            break;
        }
    }
    shm.free(reservedNode);
    shm.free(reservedPayload);
}

uint32_t fnv1a(const std::string& text) {
    uint32_t hash = 2166136261u;
    for (unsigned char c : text) {
        hash = (hash ^ c) * 16777619u;
    }
    return hash;
}

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

// Random bytes without NUL, which a message cannot carry.
std::string randomBytes(uint64_t& state, size_t length) {
    std::string bytes(length, '\0');
    for (char& c : bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        c = static_cast<char>(1 + state % 255);
    }
    return bytes;
}

// The "js" member of a call_js payload, with the writer's two-character escapes undone.
std::string jsMember(const std::string& payload) {
    std::string text;
    size_t at = payload.find("\"js\"");
    if (at == std::string::npos) {
        return text;
    }
    at = payload.find('"', payload.find(':', at + 4));
    for (size_t i = at + 1; at != std::string::npos && i < payload.size() && payload[i] != '"';
         ++i) {
        char c = payload[i];
        if (c == '\\' && i + 1 < payload.size()) {
            const char e = payload[++i];
            c = e == 'b'   ? '\b'
                : e == 't' ? '\t'
                : e == 'n' ? '\n'
                : e == 'f' ? '\f'
                : e == 'r' ? '\r'
                           : e;
        }
        text += c;
    }
    return text;
}

// Posts one event per line "@stub event CODE TEXT" of a script.
void postScriptedEvents(ShmQueue& events, const std::string& js) {
    const std::string tag = "@stub event ";
    for (const std::string& line : split(js, '\n')) {
        if (line.compare(0, tag.size(), tag) == 0) {
            char* rest = nullptr;
            long code = std::strtol(line.c_str() + tag.size(), &rest, 10);
            events.enqueue(static_cast<int>(code), *rest == ' ' ? rest + 1 : rest);
        }
    }
}

// The "wv" number of a payload, 0 when it has none.
int wvMember(const std::string& payload) {
    size_t at = payload.find("\"wv\"");
    return at == std::string::npos ? 0 : std::atoi(payload.c_str() + payload.find(':', at) + 1);
}

void sleepIfAsked(const std::string& payload) {
    size_t at = payload.find("@stub sleep ");
    if (at != std::string::npos) {
        std::this_thread::sleep_for(std::chrono::milliseconds(
            std::atoi(payload.c_str() + at + std::strlen("@stub sleep "))));
    }
}

std::string checksumReply(const std::string& js, uint64_t& state) {
    size_t length = std::strtoul(js.c_str(), nullptr, 10);
    std::string body = randomBytes(state, length);
    return std::to_string(js.size()) + " " + hex(fnv1a(js)) + " " + std::to_string(length) + " " +
           hex(fnv1a(body)) + " " + body;
}

// Posts checksummed events of random sizes through a segment handle of its own, since a
// handle (and its lock nesting) belongs to one thread.
class EventFlood {
  public:
    EventFlood(const char* name, size_t size, int queue)
        : shm_(name, size, false), parent_(watchParentProcess()) {
        shm_.setPeer(parent_.get());
        events_.reset(new ShmQueue(&shm_, queue, false));
        thread_ = std::thread([this] { run(); });
    }
    ~EventFlood() {
        stop_ = true;
        thread_.join();
        events_->cleanup();
    }
    // Once this returns with off true, no further event is posted until it is called with
    // off false.
    void pause(bool off) {
        std::lock_guard<std::mutex> hold(mutex_);
        paused_ = off;
    }

  private:
    void run() {
        uint64_t state = 0x9e3779b97f4a7c15ull;
        uint32_t seq = 0;
        while (!stop_ && shm_.usable()) {
            bool posted = false;
            {
                std::lock_guard<std::mutex> hold(mutex_);
                int waiting = events_->depth();
                if (!paused_ && waiting >= 0 && waiting < 16) {
                    std::string body = randomBytes(state, (state >> 20) % 16384);
                    std::string text = std::to_string(seq) + " " + std::to_string(body.size()) +
                                       " " + hex(fnv1a(body)) + " " + body;
                    // A full segment is retried later, so that every sequence number arrives.
                    posted = events_->enqueue(static_cast<int>(seq), text);
                    seq += posted ? 1 : 0;
                }
            }
            if (!posted) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }

    Shm shm_;
    std::unique_ptr<PeerWatch> parent_;
    std::unique_ptr<ShmQueue> events_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    bool paused_ = false;
    std::thread thread_;
};

// Lines written straight to standard output and standard error in turn, so that the test
// can tell whether both streams reach the log whole.
void writeChatter() {
    for (int i = 0; i < kChatterLines; ++i) {
        const int fd = i % 2 == 0 ? 1 : 2;
        const std::string line = (fd == 1 ? "out " : "err ") + std::to_string(i) + "\n";
        if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            return;
        }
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
    if (env("VYN_STUB_MODE") == "chatter") {
        writeChatter();
    }

    const std::string mode = env("VYN_STUB_MODE");
    if (mode == "exit") {
        return 0;
    }
    if (mode == "never-attach") {
        // Lives on without ever opening the segment, until it is ended or its parent ends.
        std::unique_ptr<PeerWatch> parent = watchParentProcess();
        while (parent->alive()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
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
    const bool stress = mode == "stress";
    const bool echo = mode == "echo";
    const int answerTwiceOn = modeCode(mode, "answer-twice-on-");
    const int quitChatterMs = modeCode(mode, "quit-chatter-");
    std::unique_ptr<EventFlood> flood;
    if (stress) {
        flood.reset(new EventFlood(argv[1], shm.size(), std::atoi(argv[5])));
    }
    StubHostRequests requests(events);
    uint64_t replyState = 0x2545f4914f6cdd1dull;
    int contexts = 0;
    int windows = 0;
    int code = 0;
    // Only run_js and call_js payloads are read (every one in echo mode, which answers the
    // "wv" member); the others are journaled where they lie.
    std::string payload;
    auto take = [&](const char* text, size_t length) {
        journal.command(code, text, length);
        const bool read = code == protocol::kRunJs || code == protocol::kCallJs ||
                          code == protocol::kClose || code == protocol::kSetUrl ||
                          code == protocol::kSetHtml || echo;
        payload.assign(text, read ? length : 0);
    };
    // Ends when the library's process ends, so a crashed test leaves no host behind.
    while (commands.dequeueWith(code, true, take)) {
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
        if (code == answerTwiceOn) {
            results.enqueue(code);
        }
        if (code == protocol::kQuit && quitChatterMs >= 0) {
            journal.line("quit answered with chatter");
            while (parent == nullptr || parent->alive()) {
                results.enqueue(0);
                std::this_thread::sleep_for(std::chrono::milliseconds(quitChatterMs));
            }
            return 0;
        }
        if (code == protocol::kQuit && (mode == "quit-silent" || mode == "quit-other")) {
            journal.line("quit ignored");
            if (mode == "quit-other") {
                results.enqueue(0);
            }
            continue;
        }
        if (echo && protocol::commandWaits(code) && protocol::commandHasWindow(code) &&
            code != protocol::kCallJs) {
            results.enqueue(wvMember(payload));
            continue;
        }
        switch (code) {
            case protocol::kPing:
                results.enqueue(pingCode);
                break;
            case protocol::kQuit:
                flood.reset();
                for (const std::string& extra : split(env("VYN_STUB_QUIT_EXTRA"), ',')) {
                    results.enqueue(std::atoi(extra.c_str()));
                }
                results.enqueue(protocol::kFarewell);
                journal.line("quit");
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(std::atoi(env("VYN_STUB_LINGER_MS", "0").c_str())));
                commands.cleanup();
                results.cleanup();
                events.cleanup();
                return 0;
            case protocol::kNewContext:
                results.enqueue(++contexts);
                break;
            case protocol::kCreate:
                results.enqueue(100 + ++windows);
                break;
            case protocol::kRunJs: {
                sleepIfAsked(payload);
                int count = 0;
                size_t size = 0;
                size_t at = payload.find("@stub events ");
                if (at != std::string::npos) {
                    std::sscanf(payload.c_str() + at, "@stub events %d %zu", &count, &size);
                    postEvents(shm, events, count, size);
                }
                postScriptedEvents(events, jsMember(payload));
                requests.scriptRun(wvMember(payload), jsMember(payload));
                if (flood != nullptr && payload.find("@stub flood off") != std::string::npos) {
                    flood->pause(true);
                }
                if (flood != nullptr && payload.find("@stub flood on") != std::string::npos) {
                    flood->pause(false);
                }
                results.enqueue(8);
                at = payload.find("@stub hold-lock ");
                if (at != std::string::npos) {
                    // Late enough for the library to have taken its result.
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    shm.lock();
                    std::this_thread::sleep_for(std::chrono::milliseconds(
                        std::atoi(payload.c_str() + at + std::strlen("@stub hold-lock "))));
                    shm.unlock();
                }
                at = payload.find("@stub stream ");
                if (at != std::string::npos) {
                    std::sscanf(payload.c_str() + at, "@stub stream %d %zu", &count, &size);
                    postEvents(shm, events, count, size);
                }
                break;
            }
            case protocol::kCallJs:
                if (wvMember(payload) == protocol::kHostWindow) {
                    int answerCode = 0;
                    std::string answer;
                    requests.handle(jsMember(payload), answerCode, answer);
                    results.enqueue(answerCode, answer);
                    break;
                }
                sleepIfAsked(payload);
                if (stress) {
                    // A result that does not fit is answered with code -9 and no text,
                    // so that the library is not left waiting for it.
                    if (!results.enqueue(9, checksumReply(jsMember(payload), replyState))) {
                        results.enqueue(-9);
                    }
                    break;
                }
                {
                    const std::string js = jsMember(payload);
                    if (js.compare(0, 13, "@stub answer ") == 0) {
                        char* rest = nullptr;
                        long answer = std::strtol(js.c_str() + 13, &rest, 10);
                        results.enqueue(static_cast<int>(answer), *rest == ' ' ? rest + 1 : rest);
                        break;
                    }
                    // "@stub big N" asks for a result of N bytes, larger than any command.
                    std::string result = "js:" + payload;
                    if (js.compare(0, 10, "@stub big ") == 0) {
                        result.assign(std::strtoul(js.c_str() + 10, nullptr, 10), 'x');
                    }
                    // The library waits for every result: a short one takes the place of one
                    // that does not fit.
                    if (!results.enqueue(0, result)) {
                        results.enqueue(-2, resultWithoutRoomText(shm, result.size()));
                    }
                    break;
                }
            case protocol::kClose:
                requests.windowClosed(wvMember(payload));
                break;
            case protocol::kSetUrl:
            case protocol::kSetHtml:
                requests.windowNavigated(wvMember(payload));
                results.enqueue(code);
                break;
            default:
                // Every other command is answered with its own code; one the library does
                // not wait for is not answered, and a code no command has is echoed too.
                if (protocol::commandWaits(code) || !protocol::isCommand(code)) {
                    results.enqueue(code);
                }
                break;
        }
    }
    flood.reset();
    journal.line("library gone");
    return 3;
}
