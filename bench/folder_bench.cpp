// A page from a folder served through the host's own scheme against the same file through
// file://, in the same host, interleaved iteration by iteration (A B A B) so that both
// medians come from the same stretch of the run: set_url until the host's load-finished
// event. The counters give each median and their ratio (folder / file).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "vynwebview.h"

using bench::nowNs;

namespace {

constexpr int kIterations = 20;
constexpr int kWarmUp = 3;
constexpr int64_t kLoadTimeoutNs = 60ll * 1000 * 1000 * 1000;

// The page of every page benchmark (bench_util.h).
std::string page(size_t size) {
    return bench::paragraphPage(size);
}

void dropEvents() {
    for (vyn_data_t* e; (e = vyn_webview_get_event()) != nullptr;) {
        vyn_webview_free_data(e);
    }
}

// Waits for window wv's LOAD_FINISHED, dropping every other event.
bool loaded(int wv, std::string& error) {
    const std::string window = "\"wv\":" + std::to_string(wv) + "}";
    for (int64_t deadline = nowNs() + kLoadTimeoutNs; nowNs() < deadline;) {
        vyn_data_t* event = vyn_webview_get_event();
        if (event == nullptr) {
            timespec pause{0, 100000};
            nanosleep(&pause, nullptr);
            continue;
        }
        const char* text = event->event.text;
        bool finished = event->event.code == VYN_EVENT_LOAD_FINISHED &&
                        std::strstr(text, window.c_str()) != nullptr;
        bool ok = finished && std::strstr(text, "\"ok\":true") != nullptr;
        if (finished && !ok) {
            error = std::string("the load failed: ") + text;
        }
        vyn_webview_free_data(event);
        if (finished) {
            return ok;
        }
    }
    error = "no load-finished event";
    return false;
}

bool load(int wv, const std::string& url, std::string& error) {
    if (vyn_webview_set_url(wv, url.c_str()) != VYN_OK) {
        error = "set_url refused " + url;
        return false;
    }
    return loaded(wv, error);
}

void BM_FolderVsFile(benchmark::State& state) {
    char dir[] = "/tmp/vynbench-folder-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const std::string path = std::string(dir) + "/page.html";
    std::ofstream(path, std::ios::binary) << page(static_cast<size_t>(state.range(0)));
    auto cleanup = [&] {
        unlink(path.c_str());
        rmdir(dir);
    };
    int context = vyn_webview_valid() ? vyn_webview_new_context("", nullptr) : 0;
    int wv = context > 0 ? vyn_webview_create(context, 0) : 0;
    vyn_data_t* served =
        wv > 0 ? vyn_webview_call_js(0, (R"({"op":"serve","ctx":)" + std::to_string(context) +
                                         R"(,"root":")" + dir + "\"}")
                                            .c_str())
               : nullptr;
    const bool serving = served != nullptr && served->jsResult.code == VYN_OK;
    if (served != nullptr) {
        vyn_webview_free_data(served);
    }
    if (!serving) {
        state.SkipWithError("no window or no served folder (VYN_WEBVIEW_PRG, a display?)");
        cleanup();
        return;
    }
    const std::string folderUrl = "vyn://app-" + std::to_string(context) + "/page.html";
    const std::string fileUrl = "file://" + path;
    std::string error;
    dropEvents();
    for (int i = 0; i < kWarmUp; ++i) {
        if (!load(wv, folderUrl, error) || !load(wv, fileUrl, error)) {
            state.SkipWithError(error.c_str());
            cleanup();
            return;
        }
    }
    std::vector<int64_t> folderNs, fileNs;
    for (auto _ : state) {
        int64_t t0 = nowNs();
        bool ok = load(wv, folderUrl, error);
        int64_t t1 = nowNs();
        ok = ok && load(wv, fileUrl, error);
        int64_t t2 = nowNs();
        if (!ok) {
            state.SkipWithError(error.c_str());
            break;
        }
        folderNs.push_back(t1 - t0);
        fileNs.push_back(t2 - t1);
    }
    vyn_webview_close(wv);
    cleanup();
    if (folderNs.empty()) {
        return;
    }
    auto median = [](std::vector<int64_t> ns) {
        std::sort(ns.begin(), ns.end());
        return static_cast<double>(ns[ns.size() / 2]);
    };
    state.counters["folder_p50_ns"] = median(folderNs);
    state.counters["file_p50_ns"] = median(fileNs);
    state.counters["ratio"] = median(folderNs) / median(fileNs);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_FolderVsFile)
    ->Name("RealHost/folder_page/served_vs_file")
    ->Arg(1 << 20)
    ->Iterations(kIterations)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The Qt host built next to this benchmark, unless the caller names another; without a
    // GPU the engine paints only in software.
    setenv("VYN_WEBVIEW_PRG", VYN_BENCH_REAL_HOST, 0);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    vyn_webview_cleanup();
    return 0;
}
