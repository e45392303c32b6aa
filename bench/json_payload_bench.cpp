// Cost of building and rendering one command payload: an Object of an integer and four
// short texts, written with dump(1, " "). The global operator new of this program counts
// allocations, reported per payload.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

#include "json.h"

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

const std::string kUrl = "https://example.org/";

JSON buildPayload(int wv) {
    JSON value;
    value["wv"] = wv;
    value["url"] = kUrl;
    value["nil1"] = "";
    value["nil2"] = "";
    value["nil3"] = "";
    return value;
}

// Reports the allocations per iteration, counted since `start`.
void reportAllocations(benchmark::State& state, std::size_t start) {
    const double iterations = static_cast<double>(state.iterations());
    state.counters["allocs_per_payload"] =
        iterations > 0 ? static_cast<double>(g_allocations - start) / iterations : 0.0;
}

void BM_PayloadBuildAndDump(benchmark::State& state) {
    const std::size_t start = g_allocations;
    int wv = 0;
    for (auto _ : state) {
        std::string text = buildPayload(++wv).dump(1, " ");
        benchmark::DoNotOptimize(text.data());
    }
    reportAllocations(state, start);
}
BENCHMARK(BM_PayloadBuildAndDump);

void BM_PayloadBuild(benchmark::State& state) {
    const std::size_t start = g_allocations;
    int wv = 0;
    for (auto _ : state) {
        JSON value = buildPayload(++wv);
        benchmark::DoNotOptimize(&value);
    }
    reportAllocations(state, start);
}
BENCHMARK(BM_PayloadBuild);

void BM_PayloadDump(benchmark::State& state) {
    const JSON value = buildPayload(7);
    const std::size_t start = g_allocations;
    for (auto _ : state) {
        std::string text = value.dump(1, " ");
        benchmark::DoNotOptimize(text.data());
    }
    reportAllocations(state, start);
}
BENCHMARK(BM_PayloadDump);

}  // namespace

BENCHMARK_MAIN();
