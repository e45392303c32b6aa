// Round trips between two processes, side by side in one run:
//   Floor/*    two named semaphores ping-ponged between two processes (one wake each way),
//              raw and through the transport's semaphore wait (which may spin first); one
//              cache line ping-ponged by two spinning processes (the floor of any shared-
//              memory round trip between those two CPUs); the same hand-over with each
//              waiter yielding its CPU (the floor when both share one CPU);
//   Peer/*     a 100-byte JSON line and its answer over a Unix domain socket;
//   Library/*  waiting commands through the public API against the stand-in host;
//   Large/*    set_html of large pages, next to one memcpy of the same size and the cross-
//              process transfer (bytes written into shared memory, then scanned for their
//              terminator and copied out by the other process);
//   Events/*   host-to-library events taken by a polling caller, next to a socket stream
//              and a single-producer/single-consumer ring in shared memory.
// Every timed operation is sampled on its own, so the counters give median and 99th
// percentile, and the CPU time per operation of this process and of its peer.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include <sched.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>

#include "bench_util.h"
#include "shm_sem.h"
#include "spin_wait.h"
#include "vynwebview.h"

using bench::Child;
using bench::nowNs;
using bench::Samples;

namespace {

constexpr int kRoundTrips = 20000;

std::string uniqueName(const char* what) {
    return std::string("vynbench-") + what + "-" + std::to_string(getpid());
}

// Two named semaphores, created fresh and removed again.
class SemPair {
  public:
    SemPair() : a_(uniqueName("a")), b_(uniqueName("b")) {
        sem_unlink(a_.c_str());
        sem_unlink(b_.c_str());
        ping = sem_open(a_.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600, 0);
        pong = sem_open(b_.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600, 0);
    }
    ~SemPair() {
        sem_close(ping);
        sem_close(pong);
        sem_unlink(a_.c_str());
        sem_unlink(b_.c_str());
    }
    const std::string& pingName() const { return a_; }
    const std::string& pongName() const { return b_; }
    sem_t* ping;
    sem_t* pong;

  private:
    std::string a_, b_;
};

void BM_FloorSemaphore(benchmark::State& state) {
    SemPair sems;
    Child child([&] {
        for (;;) {
            while (sem_wait(sems.ping) != 0) {
            }
            sem_post(sems.pong);
        }
    });
    Samples samples(state, child.pid());
    for (auto _ : state) {
        int64_t t = nowNs();
        sem_post(sems.ping);
        while (sem_wait(sems.pong) != 0) {
        }
        samples.add(nowNs() - t);
    }
    samples.report();
}
BENCHMARK(BM_FloorSemaphore)->Name("Floor/semaphore")->Iterations(kRoundTrips);

// The same ping-pong through the transport's semaphore wait on both sides.
void BM_FloorTransportWait(benchmark::State& state) {
    SemPair sems;
    Child child([&] {
        ShmSem ping(sems.pingName().c_str(), false);
        ShmSem pong(sems.pongName().c_str(), false);
        for (;;) {
            ping.wait();
            pong.post();
        }
    });
    ShmSem ping(sems.pingName().c_str(), false);
    ShmSem pong(sems.pongName().c_str(), false);
    Samples samples(state, child.pid());
    for (auto _ : state) {
        int64_t t = nowNs();
        ping.post();
        pong.wait();
        samples.add(nowNs() - t);
    }
    samples.report();
}
BENCHMARK(BM_FloorTransportWait)->Name("Floor/transport_wait")->Iterations(kRoundTrips);

// Anonymous shared pages, mapped before the fork so that parent and child share them.
class SharedPages {
  public:
    explicit SharedPages(size_t size)
        : size_(size),
          data_(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0)) {}
    ~SharedPages() {
        if (ok()) {
            munmap(data_, size_);
        }
    }
    SharedPages(const SharedPages&) = delete;
    SharedPages& operator=(const SharedPages&) = delete;
    bool ok() const { return data_ != MAP_FAILED; }
    char* data() const { return static_cast<char*>(data_); }

  private:
    size_t size_;
    void* data_;
};

// One counter on a cache line of its own: the parent makes it odd, the child even.
struct alignas(64) HandOver {
    std::atomic<uint64_t> turn{0};
};

// Round trips of one cache line: each side waits for its turn and passes it on. `wait` is
// what a side does while the turn is not yet its own: pause (spin) or sched_yield.
template <typename Wait>
void handOverRoundTrips(benchmark::State& state, Wait wait) {
    SharedPages pages(sizeof(HandOver));
    if (!pages.ok()) {
        state.SkipWithError("mmap failed");
        return;
    }
    HandOver* line = new (pages.data()) HandOver;
    Child child([&] {
        for (uint64_t expect = 1;; expect += 2) {
            while (line->turn.load(std::memory_order_acquire) != expect) {
                wait();
            }
            line->turn.store(expect + 1, std::memory_order_release);
        }
    });
    uint64_t turn = 0;
    auto roundTrip = [&] {
        line->turn.store(++turn, std::memory_order_release);
        ++turn;
        while (line->turn.load(std::memory_order_acquire) != turn) {
            wait();
        }
    };
    roundTrip();  // the child has started, so its start is not counted as CPU time
    Samples samples(state, child.pid());
    for (auto _ : state) {
        int64_t t = nowNs();
        roundTrip();
        samples.add(nowNs() - t);
    }
    samples.report();
}

void BM_FloorCacheLine(benchmark::State& state) {
    handOverRoundTrips(state, [] { spinwait::relax(); });
}
// Spinning needs both processes running at once: not for scenarios that share a CPU.
BENCHMARK(BM_FloorCacheLine)->Name("Floor/cacheline")->Iterations(kRoundTrips);

void BM_FloorYieldHandOver(benchmark::State& state) {
    handOverRoundTrips(state, [] { sched_yield(); });
}
BENCHMARK(BM_FloorYieldHandOver)->Name("Floor/yield_handover")->Iterations(kRoundTrips);

bool writeAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n <= 0) {
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Reads one line ending in '\n' (buffered); false at end of stream.
class LineReader {
  public:
    explicit LineReader(int fd) : fd_(fd) {}
    bool next(std::string& line) {
        line.clear();
        for (;;) {
            if (at_ == end_) {
                ssize_t n = read(fd_, buffer_, sizeof buffer_);
                if (n <= 0) {
                    return false;
                }
                at_ = 0;
                end_ = static_cast<size_t>(n);
            }
            const char* start = buffer_ + at_;
            const void* nl = std::memchr(start, '\n', end_ - at_);
            if (nl != nullptr) {
                size_t length = static_cast<const char*>(nl) - start;
                line.append(start, length);
                at_ += length + 1;
                return true;
            }
            line.append(start, end_ - at_);
            at_ = end_;
        }
    }

  private:
    int fd_;
    char buffer_[65536];
    size_t at_ = 0, end_ = 0;
};

// A 100-byte JSON line (99 characters and the line feed).
std::string jsonLine() {
    std::string line = "{  \"url\" : \"https://example.org/";
    line.resize(87, 'a');
    line += "\",  \"wv\" : 1 }";
    line.resize(99, ' ');
    return line + "\n";
}

void BM_PeerSocket(benchmark::State& state) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    const std::string line = jsonLine();
    Child child([&] {
        close(fds[0]);
        LineReader reader(fds[1]);
        std::string got;
        while (reader.next(got)) {
            got += '\n';
            writeAll(fds[1], got.data(), got.size());
        }
    });
    close(fds[1]);
    LineReader reader(fds[0]);
    std::string got;
    Samples samples(state, child.pid());
    for (auto _ : state) {
        int64_t t = nowNs();
        writeAll(fds[0], line.data(), line.size());
        reader.next(got);
        samples.add(nowNs() - t);
    }
    samples.report();
    close(fds[0]);
}
BENCHMARK(BM_PeerSocket)->Name("Peer/unix_socket_json_line")->Iterations(kRoundTrips);

// Starts the library once; every library benchmark then talks to the same host.
bool libraryReady(benchmark::State& state) {
    if (!vyn_webview_valid()) {
        state.SkipWithError("the library is not ready (VYN_WEBVIEW_PRG?)");
        return false;
    }
    return true;
}

template <typename Op>
void libraryRoundTrips(benchmark::State& state, Op&& op) {
    if (!libraryReady(state)) {
        return;
    }
    Samples samples(state, bench::hostPid());
    for (auto _ : state) {
        int64_t t = nowNs();
        op();
        samples.add(nowNs() - t);
    }
    samples.report();
}

void BM_Valid(benchmark::State& state) {
    libraryRoundTrips(state, [] { benchmark::DoNotOptimize(vyn_webview_valid()); });
}
BENCHMARK(BM_Valid)->Name("Library/valid")->Iterations(kRoundTrips);

void BM_SetUrl(benchmark::State& state) {
    std::string url = "https://example.org/";
    url.resize(60, 'a');
    libraryRoundTrips(state,
                      [&] { benchmark::DoNotOptimize(vyn_webview_set_url(1, url.c_str())); });
}
BENCHMARK(BM_SetUrl)->Name("Library/set_url")->Iterations(kRoundTrips);

void BM_CallJs(benchmark::State& state) {
    libraryRoundTrips(state, [] { vyn_webview_free_data(vyn_webview_call_js(1, "1 + 1")); });
}
BENCHMARK(BM_CallJs)->Name("Library/call_js")->Iterations(kRoundTrips);

// The page of every page benchmark (bench_util.h).
std::string page(size_t size) {
    return bench::paragraphPage(size);
}

// Steady state: the segment's blocks for a page of this size are already there.
void BM_SetHtml(benchmark::State& state) {
    const std::string html = page(static_cast<size_t>(state.range(0)));
    if (!libraryReady(state)) {
        return;
    }
    vyn_webview_set_html(1, html.c_str());
    Samples samples(state, bench::hostPid());
    for (auto _ : state) {
        int64_t t = nowNs();
        benchmark::DoNotOptimize(vyn_webview_set_html(1, html.c_str()));
        samples.add(nowNs() - t);
    }
    samples.report();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SetHtml)
    ->Name("Large/set_html")
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Iterations(50);

// First use: each page goes into a fresh library state (new segment, new host), so its
// blocks are carved from pages nobody has touched yet.
void BM_SetHtmlFirstUse(benchmark::State& state) {
    const std::string html = page(static_cast<size_t>(state.range(0)));
    Samples samples(state);
    for (auto _ : state) {
        state.PauseTiming();
        vyn_webview_cleanup();
        if (!libraryReady(state)) {
            return;
        }
        state.ResumeTiming();
        int64_t t = nowNs();
        benchmark::DoNotOptimize(vyn_webview_set_html(1, html.c_str()));
        samples.add(nowNs() - t);
    }
    samples.report();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SetHtmlFirstUse)
    ->Name("Large/set_html_first_use")
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Iterations(10);

// Starting the library: segment, queues, host launch and the first answered ping.
void BM_Startup(benchmark::State& state) {
    Samples samples(state);
    for (auto _ : state) {
        state.PauseTiming();
        vyn_webview_cleanup();
        state.ResumeTiming();
        int64_t t = nowNs();
        benchmark::DoNotOptimize(vyn_webview_valid());
        samples.add(nowNs() - t);
    }
    samples.report();
}
BENCHMARK(BM_Startup)->Name("Library/startup")->Iterations(10);

void BM_Memcpy(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    std::string from = page(size);
    std::string to(size, '\0');
    Samples samples(state);
    for (auto _ : state) {
        int64_t t = nowNs();
        std::memcpy(to.data(), from.data(), size);
        benchmark::ClobberMemory();
        samples.add(nowNs() - t);
    }
    samples.report();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Memcpy)
    ->Name("Large/memcpy")
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Iterations(50);

// One memcpy into shared pages mapped just before, which fault in as they are written.
void BM_MemcpyFreshPages(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    std::string from = page(size);
    Samples samples(state);
    for (auto _ : state) {
        state.PauseTiming();
        void* to = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        state.ResumeTiming();
        int64_t t = nowNs();
        std::memcpy(to, from.data(), size);
        benchmark::ClobberMemory();
        samples.add(nowNs() - t);
        state.PauseTiming();
        munmap(to, size);
        state.ResumeTiming();
    }
    samples.report();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MemcpyFreshPages)
    ->Name("Large/memcpy_fresh_pages")
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Iterations(10);

// The cross-process transfer of a page: this process writes it with its terminator into
// shared memory and wakes the child, which scans for the terminator, copies the bytes out
// into a buffer of its own and answers; both wait through the transport's semaphore wait.
void BM_Transfer(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    const std::string html = page(size);
    SharedPages pages(size + 1);
    if (!pages.ok()) {
        state.SkipWithError("mmap failed");
        return;
    }
    SemPair sems;
    Child child([&] {
        ShmSem ping(sems.pingName().c_str(), false);
        ShmSem pong(sems.pongName().c_str(), false);
        std::string copy(size, '\0');
        for (;;) {
            ping.wait();
            const size_t length = std::strlen(pages.data());
            std::memcpy(copy.data(), pages.data(), length);
            benchmark::DoNotOptimize(copy.data());
            pong.post();
        }
    });
    ShmSem ping(sems.pingName().c_str(), false);
    ShmSem pong(sems.pongName().c_str(), false);
    auto transfer = [&] {
        std::memcpy(pages.data(), html.c_str(), size + 1);
        ping.post();
        pong.wait();
    };
    transfer();  // the shared pages faulted in, as a steady-state segment's are
    Samples samples(state, child.pid());
    for (auto _ : state) {
        int64_t t = nowNs();
        transfer();
        samples.add(nowNs() - t);
    }
    samples.report();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Transfer)
    ->Name("Large/transfer")
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Iterations(50);

constexpr int kEventsPerBatch = 20000;

// The host answers the command and then posts the batch; the caller polls until it has
// taken every event. One sample per batch; counters are per event.
void BM_Events(benchmark::State& state) {
    if (!libraryReady(state)) {
        return;
    }
    const std::string command = "@stub stream " + std::to_string(kEventsPerBatch) + " 100";
    Samples samples(state, bench::hostPid());
    for (auto _ : state) {
        int64_t t = nowNs();
        vyn_webview_run_js(1, command.c_str());
        for (int taken = 0; taken < kEventsPerBatch;) {
            if (vyn_data_t* event = vyn_webview_get_event()) {
                vyn_webview_free_data(event);
                ++taken;
            }
        }
        samples.add(nowNs() - t);
    }
    samples.report(kEventsPerBatch);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEventsPerBatch);
}
BENCHMARK(BM_Events)->Name("Events/library_poll")->Iterations(20);

// The same number of 100-byte lines streamed one way over a Unix domain socket.
void BM_SocketStream(benchmark::State& state) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    const std::string line = jsonLine();
    Child child([&] {
        close(fds[0]);
        char go;
        while (read(fds[1], &go, 1) == 1) {
            for (int i = 0; i < kEventsPerBatch; ++i) {
                writeAll(fds[1], line.data(), line.size());
            }
        }
    });
    close(fds[1]);
    LineReader reader(fds[0]);
    std::string got;
    Samples samples(state, child.pid());
    for (auto _ : state) {
        int64_t t = nowNs();
        writeAll(fds[0], "g", 1);
        for (int i = 0; i < kEventsPerBatch; ++i) {
            reader.next(got);
        }
        samples.add(nowNs() - t);
    }
    samples.report(kEventsPerBatch);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEventsPerBatch);
    close(fds[0]);
}
BENCHMARK(BM_SocketStream)->Name("Events/unix_socket_stream")->Iterations(20);

// Single-producer/single-consumer ring of 100-byte events in shared memory, counted by the
// transport's semaphore as the library's event queue is: the child posts it once per event,
// the caller polls it without blocking and copies each text out.
struct Ring {
    static constexpr uint64_t kSlots = 256;
    static constexpr size_t kSlotBytes = 128;
    alignas(64) std::atomic<uint64_t> head{0};  // written by the producer
    alignas(64) std::atomic<uint64_t> tail{0};  // written by the consumer
    alignas(64) char slots[kSlots][kSlotBytes];
};

void BM_EventsRing(benchmark::State& state) {
    SharedPages pages(sizeof(Ring));
    if (!pages.ok()) {
        state.SkipWithError("mmap failed");
        return;
    }
    Ring* ring = new (pages.data()) Ring;
    SemPair sems;  // ping: a batch is asked for; pong: one event is in the ring
    const std::string line = jsonLine();
    Child child([&] {
        ShmSem go(sems.pingName().c_str(), false);
        ShmSem items(sems.pongName().c_str(), false);
        uint64_t head = 0;
        for (;;) {
            go.wait();
            for (int i = 0; i < kEventsPerBatch; ++i, ++head) {
                while (head - ring->tail.load(std::memory_order_acquire) == Ring::kSlots) {
                    spinwait::relax();
                }
                char* slot = ring->slots[head % Ring::kSlots];
                slot[0] = static_cast<char>(line.size());
                std::memcpy(slot + 1, line.data(), line.size());
                ring->head.store(head + 1, std::memory_order_release);
                items.post();
            }
        }
    });
    ShmSem go(sems.pingName().c_str(), false);
    ShmSem items(sems.pongName().c_str(), false);
    std::string got;
    uint64_t tail = 0;
    Samples samples(state, child.pid());
    for (auto _ : state) {
        int64_t t = nowNs();
        go.post();
        for (int taken = 0; taken < kEventsPerBatch;) {
            if (!items.trywait()) {
                continue;
            }
            const char* slot = ring->slots[tail % Ring::kSlots];
            got.assign(slot + 1, static_cast<unsigned char>(slot[0]));
            ring->tail.store(++tail, std::memory_order_release);
            ++taken;
        }
        samples.add(nowNs() - t);
    }
    samples.report(kEventsPerBatch);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEventsPerBatch);
}
BENCHMARK(BM_EventsRing)->Name("Events/shm_ring")->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    // The stand-in host built next to this benchmark, unless the caller names another.
    setenv("VYN_WEBVIEW_PRG", VYN_BENCH_STUB_HOST, 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    vyn_webview_cleanup();
    return 0;
}
