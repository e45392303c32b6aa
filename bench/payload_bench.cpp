// Cost of the library's command payload: a window command (set_url with a 60-byte URL)
// written by the payload writer into a buffer, as the library writes it into the segment.
// The global operator new of this program counts allocations, reported per payload.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "payload.h"

namespace {
std::size_t g_allocations = 0;
}

void* operator new(std::size_t size) {
    ++g_allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

void BM_WindowPayload(benchmark::State& state) {
    std::string url = "https://example.org/";
    url.resize(60, 'a');
    std::vector<char> segment(256);
    const std::size_t start = g_allocations;
    int wv = 0;
    for (auto _ : state) {
        Payload payload;
        payload.integer("wv", ++wv);
        payload.text("url", url.c_str());
        payload.text("nil1", "none");
        payload.text("nil2", "none");
        payload.text("nil3", "none");
        size_t length = payload.length();
        payload.write(segment.data());
        benchmark::DoNotOptimize(length);
        benchmark::ClobberMemory();
    }
    state.counters["allocs_per_payload"] =
        static_cast<double>(g_allocations - start) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WindowPayload)->Name("Payload/window_command_in_place");

}  // namespace

BENCHMARK_MAIN();
