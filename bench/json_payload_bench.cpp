// The JSON unit on the command path, per payload: rendering a set_url payload (60-byte URL)
// and a 4 MiB set_html payload by building the JSON value and dumping it (what the commands
// do) and with the flat-object writer straight into a buffer; the escape alone; and the Qt
// host's reading of a 4 MiB payload (its Payload class: parse, then take the page's text).
// The global operator new of this program counts allocations, reported per payload.
//
// Built without VYN_BENCH_FLAT_WRITER, the program keeps to the interface that the unit has
// had all along, so that the same file measures an earlier version of the unit beside this
// one (docs/PERFORMANCE.md).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include "bench_util.h"
#include "json.h"
#include "payload.h"
#ifdef VYN_BENCH_FLAT_WRITER
#include "json_escape.h"
#include "json_writer.h"
#endif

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

constexpr std::size_t kPage = 4 << 20;

std::string url60() {
    std::string url = "https://example.org/";
    url.resize(60, 'a');
    return url;
}

// The page of every page benchmark (bench_util.h).
std::string page(size_t size) {
    return bench::paragraphPage(size);
}

// A window command's payload as the commands build it: "wv", the argument, and the unused
// argument slots filled with "none".
std::string valuePayload(int wv, const char* key, const char* text) {
    JSON value;
    value["wv"] = wv;
    value[key] = text;
    value["nil1"] = "none";
    value["nil2"] = "none";
    value["nil3"] = "none";
    return value.dump(1, " ");
}

// Reports the allocations per iteration, counted since `start`.
void reportAllocations(benchmark::State& state, std::size_t start) {
    const double iterations = static_cast<double>(state.iterations());
    state.counters["allocs_per_payload"] =
        iterations > 0 ? static_cast<double>(g_allocations - start) / iterations : 0.0;
}

void BM_SetUrlValue(benchmark::State& state) {
    const std::string url = url60();
    const std::size_t start = g_allocations;
    int wv = 0;
    for (auto _ : state) {
        std::string text = valuePayload(++wv & 7, "url", url.c_str());
        benchmark::DoNotOptimize(text.data());
    }
    reportAllocations(state, start);
}
BENCHMARK(BM_SetUrlValue)->Name("Payload/set_url/value_dump");

void BM_SetHtmlValue(benchmark::State& state) {
    const std::string html = page(kPage);
    const std::size_t start = g_allocations;
    for (auto _ : state) {
        std::string text = valuePayload(1, "html", html.c_str());
        benchmark::DoNotOptimize(text.data());
    }
    reportAllocations(state, start);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPage));
}
BENCHMARK(BM_SetHtmlValue)->Name("Payload/set_html_4MiB/value_dump")->Unit(benchmark::kMicrosecond);

void BM_EscapeString(benchmark::State& state) {
    const std::string html = page(kPage);
    for (auto _ : state) {
        std::string text = json_escape(html);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPage));
}
BENCHMARK(BM_EscapeString)->Name("Escape/json_escape_4MiB")->Unit(benchmark::kMicrosecond);

// The Qt host's reading of a set_html payload: parse it, then take the page.
void BM_HostReadsPage(benchmark::State& state) {
    const std::string payload = valuePayload(1, "html", page(kPage).c_str());
    for (auto _ : state) {
        std::optional<Payload> parsed = Payload::parse(payload);
        std::string html;
        if (!parsed || !parsed->text("html", html) || html.size() != kPage) {
            state.SkipWithError("the payload did not read back");
            return;
        }
        benchmark::DoNotOptimize(html.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPage));
}
BENCHMARK(BM_HostReadsPage)->Name("Parse/host_payload_4MiB")->Unit(benchmark::kMicrosecond);

#ifdef VYN_BENCH_FLAT_WRITER

// What a command does with the writer: members set, the exact size taken, the text written
// into its block (here a buffer of that size).
void BM_SetUrlFlat(benchmark::State& state) {
    const std::string url = url60();
    std::string block(256, '\0');
    const std::size_t start = g_allocations;
    int wv = 0;
    for (auto _ : state) {
        JSONFlatObject payload;
        payload.set(JSONMember::integer("wv", ++wv & 7));
        payload.set(JSONMember::text("url", url.c_str()));
        payload.set(JSONMember::text("nil1", "none"));
        payload.set(JSONMember::text("nil2", "none"));
        payload.set(JSONMember::text("nil3", "none"));
        const std::size_t size = payload.size();
        benchmark::DoNotOptimize(size);
        benchmark::DoNotOptimize(payload.write(block.data()));
        benchmark::ClobberMemory();
    }
    reportAllocations(state, start);
}
BENCHMARK(BM_SetUrlFlat)->Name("Payload/set_url/flat_write");

void BM_SetHtmlFlat(benchmark::State& state) {
    const std::string html = page(kPage);
    std::string block(kPage * 2 + 256, '\0');
    const std::size_t start = g_allocations;
    for (auto _ : state) {
        JSONFlatObject payload;
        payload.set(JSONMember::integer("wv", 1));
        payload.set(JSONMember::text("html", html.c_str()));
        payload.set(JSONMember::text("nil1", "none"));
        payload.set(JSONMember::text("nil2", "none"));
        payload.set(JSONMember::text("nil3", "none"));
        benchmark::DoNotOptimize(payload.size());
        benchmark::DoNotOptimize(payload.write(block.data()));
        benchmark::ClobberMemory();
    }
    reportAllocations(state, start);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPage));
}
BENCHMARK(BM_SetHtmlFlat)->Name("Payload/set_html_4MiB/flat_write")->Unit(benchmark::kMicrosecond);

// Sizing and escaping in place through one kernel.
void BM_EscapeKernel(benchmark::State& state) {
    const auto kernel = static_cast<jsonescape::Kernel>(state.range(0));
    if (!jsonescape::kernelAvailable(kernel)) {
        state.SkipWithError("kernel not available on this CPU");
        return;
    }
    const std::string html = page(kPage);
    std::string out(kPage * 2, '\0');
    for (auto _ : state) {
        benchmark::DoNotOptimize(jsonescape::escapedSizeWith(kernel, html));
        benchmark::DoNotOptimize(jsonescape::escapeIntoWith(kernel, out.data(), html));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPage));
}
BENCHMARK(BM_EscapeKernel)
    ->Name("Escape/size_and_write_4MiB")
    ->ArgName("kernel")
    ->Arg(static_cast<int>(jsonescape::Kernel::Portable))
    ->Arg(static_cast<int>(jsonescape::Kernel::Sse2))
    ->Arg(static_cast<int>(jsonescape::Kernel::Avx2))
    ->Unit(benchmark::kMicrosecond);

#endif  // VYN_BENCH_FLAT_WRITER

}  // namespace

BENCHMARK_MAIN();
