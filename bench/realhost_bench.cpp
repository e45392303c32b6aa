// The library through the real host, side by side in one run with the same operations
// sent to a headless browser over its debugging protocol (JSON commands over a WebSocket,
// the way browser-automation tools drive a browser):
//   RealHost/call_js/*      a trivial expression evaluated in the page and its value returned;
//   RealHost/set_html/*     a large page delivered: set_html through the host, and over the
//                           WebSocket a Runtime.evaluate that assigns the page to the
//                           document (or only evaluates it as a string literal);
//   RealHost/set_html_loaded/*  set_html followed by a call_js that waits for the page to
//                           have loaded, so the engine has parsed it as the assignment has;
//   RealHost/page_loaded/*  interleaved in one benchmark, iteration by iteration: set_html
//                           until the host's load-finished event, and the innerHTML
//                           assignment over the WebSocket; both medians and their ratio.
// Both peers are started once, before the first benchmark that needs them, and stopped at
// the end: the host by the library's cleanup, the browser by signals to its process group.
// Every benchmark warms up untimed first and runs a fixed number of iterations.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "json.h"
#include "vynwebview.h"
#include "websocket_client.h"

using bench::nowNs;
using bench::Samples;

namespace {

constexpr int kRoundTrips = 2000;
constexpr int kRoundTripWarmUp = 200;
constexpr int kPageIterations = 10;
constexpr int kPageWarmUp = 2;
constexpr int kReplyTimeoutMs = 60000;
constexpr int kStartTimeoutMs = 30000;

// The page of every page benchmark (bench_util.h).
std::string page(size_t size) {
    return bench::paragraphPage(size);
}

// Elements the body of page(size) has once parsed: one per paragraph, the last one
// possibly cut short.
long paragraphs(size_t size) {
    const std::string html = page(size);
    long count = 0;
    for (size_t at = html.find("<p "); at != std::string::npos; at = html.find("<p ", at + 1)) {
        ++count;
    }
    return count;
}

int removeEntry(const char* path, const struct stat*, int, FTW*) {
    return remove(path);
}

// ---- The browser over its debugging protocol -----------------------------------------

// A headless browser started in a process group of its own with a fresh profile, and a
// WebSocket to one page target.
class Browser {
  public:
    ~Browser() { stop(); }

    bool start(std::string& error) {
        char dir[] = "/tmp/vynbench-browser-XXXXXX";
        if (mkdtemp(dir) == nullptr) {
            error = "mkdtemp failed";
            return false;
        }
        dir_ = dir;
        const std::string profile = dir_ + "/profile";
        const std::string log = dir_ + "/stderr";
        mkdir(profile.c_str(), 0700);
        const char* program = std::getenv("VYN_BENCH_CHROMIUM");
        if (program == nullptr || *program == '\0') {
            program = "chromium";
        }
        std::string profileFlag = "--user-data-dir=" + profile;
        const bool root = geteuid() == 0;
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            int out = open("/dev/null", O_WRONLY);
            int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(err, 2);
            std::vector<const char*> argv = {program,
                                             "--headless",
                                             "--disable-gpu",
                                             "--no-first-run",
                                             "--disable-background-networking",
                                             "--disable-component-update",
                                             "--disable-sync",
                                             "--remote-debugging-port=0",
                                             profileFlag.c_str()};
            if (root) {
                argv.push_back("--no-sandbox");  // the browser cannot run sandboxed as root
            }
            argv.push_back("about:blank");
            argv.push_back(nullptr);
            execvp(program, const_cast<char* const*>(argv.data()));
            _exit(127);
        }
        if (pid_ < 0) {
            error = "fork failed";
            return false;
        }
        setpgid(pid_, pid_);  // also here, so the group exists before the first signal
        // The browser names its endpoint on standard error.
        const std::string marker = "DevTools listening on ";
        std::string browserUrl;
        for (int64_t end = nowNs() + kStartTimeoutMs * 1000000ll; nowNs() < end;) {
            std::ifstream in(log);
            std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
            size_t at = text.find(marker);
            size_t eol = at == std::string::npos ? at : text.find('\n', at);
            if (eol != std::string::npos) {
                browserUrl = text.substr(at + marker.size(), eol - at - marker.size());
                break;
            }
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                error = std::string(program) + " ended at start: " + text.substr(0, 400);
                return false;
            }
            usleep(20000);
        }
        if (browserUrl.empty()) {
            error = "the browser named no debugging endpoint within 30 s";
            return false;
        }
        // A fresh page target, then a WebSocket to it.
        bench::WebSocketClient control;
        std::string reply;
        if (!control.connect(browserUrl, kStartTimeoutMs) ||
            !control.sendText(
                R"({"id":1,"method":"Target.createTarget","params":{"url":"about:blank"}})") ||
            !control.receiveText(reply, kStartTimeoutMs)) {
            error = "browser endpoint: " + control.error();
            return false;
        }
        JSON answer = JSON::Load(reply, [](const std::string&) {});
        std::string target = answer["result"]["targetId"].toString();
        control.close();
        size_t hostEnd = browserUrl.find("/devtools/");
        if (target.empty() || hostEnd == std::string::npos) {
            error = "no page target: " + reply;
            return false;
        }
        page_ = std::make_unique<bench::WebSocketClient>();
        if (!page_->connect(browserUrl.substr(0, hostEnd) + "/devtools/page/" + target,
                            kStartTimeoutMs)) {
            error = "page endpoint: " + page_->error();
            return false;
        }
        return true;
    }

    // Sends one command whose text after the id is `tail` (`,"method":...}`) and waits for
    // the answer of that id; false with `error` set on failure.
    bool call(const std::string& tail, JSON& result, std::string& error) {
        const long id = nextId_++;
        message_ = "{\"id\":";
        message_ += std::to_string(id);
        message_ += tail;
        if (!page_->sendText(message_)) {
            error = page_->error();
            return false;
        }
        for (;;) {
            if (!page_->receiveText(reply_, kReplyTimeoutMs)) {
                error = page_->error();
                return false;
            }
            JSON answer = JSON::Load(reply_, [](const std::string&) {});
            if (!answer.hasKey("id")) {
                continue;  // an event
            }
            if (answer["id"].toInt() != id || !answer.hasKey("result") ||
                answer["result"].hasKey("exceptionDetails")) {
                error = "unexpected answer: " + reply_.substr(0, 400);
                return false;
            }
            result = answer["result"]["result"];
            return true;
        }
    }

    pid_t pid() const { return pid_; }

    void stop() {
        if (page_ != nullptr) {
            page_->close();
            page_.reset();
        }
        if (pid_ > 0) {
            // The browser first, so that it ends and reaps the processes it started; then
            // whatever is left of its process group.
            kill(pid_, SIGTERM);
            bool ended = false;
            for (int i = 0; i < 250 && !ended; ++i) {
                ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
                if (!ended) {
                    usleep(20000);
                }
            }
            kill(-pid_, SIGKILL);
            if (!ended) {
                waitpid(pid_, nullptr, 0);
            }
            pid_ = -1;
        }
        if (!dir_.empty()) {
            nftw(dir_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
            dir_.clear();
        }
    }

  private:
    pid_t pid_ = -1;
    std::string dir_;
    std::unique_ptr<bench::WebSocketClient> page_;
    long nextId_ = 1;
    std::string message_, reply_;
};

// The `,"method":"Runtime.evaluate",...}` part of a command evaluating `expression`.
std::string evaluate(const std::string& expression) {
    return ",\"method\":\"Runtime.evaluate\",\"params\":{\"expression\":\"" +
           json_escape(expression) + "\"}}";
}

// `text` as a script's string literal (the page has no other control characters).
std::string literal(const std::string& text) {
    return "\"" + json_escape(text) + "\"";
}

std::unique_ptr<Browser> gBrowser;
std::string gBrowserFailed;

// The browser, started by the first benchmark that needs it.
Browser* browser(benchmark::State& state) {
    if (gBrowser == nullptr && gBrowserFailed.empty()) {
        gBrowser = std::make_unique<Browser>();
        if (!gBrowser->start(gBrowserFailed)) {
            gBrowser.reset();
        }
    }
    if (gBrowser == nullptr) {
        state.SkipWithError(("browser: " + gBrowserFailed).c_str());
    }
    return gBrowser.get();
}

// Runs `op` (false with `error` on failure) `warmUp` times untimed, then once per
// iteration timed.
template <typename Op>
void timed(benchmark::State& state, pid_t peer, int warmUp, Op&& op) {
    std::string error;
    for (int i = 0; i < warmUp; ++i) {
        if (!op(error)) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    Samples samples(state, peer);
    for (auto _ : state) {
        int64_t t = nowNs();
        bool ok = op(error);
        samples.add(nowNs() - t);
        if (!ok) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    samples.report();
}

void BM_DevToolsEvaluate(benchmark::State& state) {
    Browser* b = browser(state);
    if (b == nullptr) {
        return;
    }
    const std::string command = evaluate("1+1");
    JSON value;
    timed(state, b->pid(), kRoundTripWarmUp, [&](std::string& error) {
        if (!b->call(command, value, error)) {
            return false;
        }
        if (value["value"].toInt() != 2) {
            error = "1+1 gave " + value.dump(0, "");
            return false;
        }
        return true;
    });
}

// The page assigned to the document: the answer comes once it has been parsed.
void BM_DevToolsSetContent(benchmark::State& state) {
    Browser* b = browser(state);
    if (b == nullptr) {
        return;
    }
    const size_t size = static_cast<size_t>(state.range(0));
    const std::string command =
        evaluate("document.documentElement.innerHTML = " + literal(page(size)) +
                 ", document.body.childElementCount");
    JSON value;
    timed(state, b->pid(), kPageWarmUp, [&](std::string& error) {
        if (!b->call(command, value, error)) {
            return false;
        }
        if (value["value"].toInt() != paragraphs(size)) {
            error = "the page has " + value.dump(0, "") + " elements";
            return false;
        }
        return true;
    });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Only the transport of the page's bytes into the page's script engine: the page as a
// string literal whose length is answered, without any HTML parsing.
void BM_DevToolsLiteral(benchmark::State& state) {
    Browser* b = browser(state);
    if (b == nullptr) {
        return;
    }
    const size_t size = static_cast<size_t>(state.range(0));
    const std::string command = evaluate(literal(page(size)) + ".length");
    JSON value;
    timed(state, b->pid(), kPageWarmUp, [&](std::string& error) {
        if (!b->call(command, value, error)) {
            return false;
        }
        if (value["value"].toInt() != static_cast<long>(size)) {
            error = "the literal has length " + value.dump(0, "");
            return false;
        }
        return true;
    });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// ---- The library through the real host ------------------------------------------------

// call_js of `js`; false with `error` unless the host answered 0 with `expect`.
bool callJs(int wv, const char* js, const std::string& expect, std::string& error) {
    vyn_data_t* result = vyn_webview_call_js(wv, js);
    if (result == nullptr) {
        error = "call_js gave no result";
        return false;
    }
    bool ok = result->jsResult.code == VYN_OK && expect == result->jsResult.text;
    if (!ok) {
        error = "call_js(" + std::string(js) + ") answered " +
                std::to_string(result->jsResult.code) + " " + result->jsResult.text;
    }
    vyn_webview_free_data(result);
    return ok;
}

// Releases the events that wait. A caller that leaves them waiting leaves their blocks
// taken too, and under first fit a small event may take the whole block a large page's
// command has just released, so that the next large page no longer finds room.
void dropEvents() {
    for (vyn_data_t* e; (e = vyn_webview_get_event()) != nullptr;) {
        vyn_webview_free_data(e);
    }
}

// The window all library benchmarks use, opened once on a small loaded page.
int window(benchmark::State& state) {
    static int wv = 0;
    static std::string failed;
    if (wv == 0 && failed.empty()) {
        int context = vyn_webview_valid() ? vyn_webview_new_context("", nullptr) : 0;
        int created = context > 0 ? vyn_webview_create(context, 0) : 0;
        std::string error;
        if (created <= 0) {
            failed = "no window through the host (VYN_WEBVIEW_PRG, a display?)";
        } else if (vyn_webview_set_html(created, "<html><body><p>ready</p></body></html>") !=
                       VYN_OK ||
                   !callJs(created, "document.body.childElementCount", "1", error)) {
            failed = "the first page did not load: " + error;
        } else {
            wv = created;
        }
    }
    if (wv == 0) {
        state.SkipWithError(("host: " + failed).c_str());
    }
    return wv;
}

void BM_LibraryCallJs(benchmark::State& state) {
    int wv = window(state);
    if (wv == 0) {
        return;
    }
    timed(state, bench::hostPid(), kRoundTripWarmUp,
          [&](std::string& error) { return callJs(wv, "1+1", "2", error); });
}

// Until the host has answered set_html: the page carried through the segment and kept by
// the host, which serves it to the engine from its memory. Between iterations (untimed) a
// call_js waits for the load, so every command meets an idle host.
void BM_LibrarySetHtml(benchmark::State& state) {
    int wv = window(state);
    if (wv == 0) {
        return;
    }
    const size_t size = static_cast<size_t>(state.range(0));
    const std::string html = page(size);
    const std::string count = std::to_string(paragraphs(size));
    std::string error;
    pid_t host = bench::hostPid();
    for (int i = 0; i < kPageWarmUp; ++i) {
        dropEvents();
        vyn_webview_set_html(wv, html.c_str());
        if (!callJs(wv, "document.body.childElementCount", count, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    Samples samples(state, host);
    for (auto _ : state) {
        int64_t t = nowNs();
        int code = vyn_webview_set_html(wv, html.c_str());
        samples.add(nowNs() - t);
        if (code != VYN_OK) {
            state.SkipWithError(("set_html answered " + std::to_string(code)).c_str());
            return;
        }
        state.PauseTiming();
        bool loaded = callJs(wv, "document.body.childElementCount", count, error);
        dropEvents();
        state.ResumeTiming();
        if (!loaded) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    samples.report();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// set_html and then a call_js that the host runs once the page has loaded: the page has
// been parsed by the engine, as after the assignment over the WebSocket.
void BM_LibrarySetHtmlLoaded(benchmark::State& state) {
    int wv = window(state);
    if (wv == 0) {
        return;
    }
    const size_t size = static_cast<size_t>(state.range(0));
    const std::string html = page(size);
    const std::string count = std::to_string(paragraphs(size));
    timed(state, bench::hostPid(), kPageWarmUp, [&](std::string& error) {
        dropEvents();  // a few events: microseconds
        int code = vyn_webview_set_html(wv, html.c_str());
        if (code != VYN_OK) {
            error = "set_html answered " + std::to_string(code);
            return false;
        }
        return callJs(wv, "document.body.childElementCount", count, error);
    });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Waits for the LOAD_FINISHED event of window wv, dropping every other event; false with
// `error` when none came within the reply limit or the load failed.
bool waitLoadFinished(int wv, std::string& error) {
    const std::string window = "\"wv\":" + std::to_string(wv);
    int64_t deadline = nowNs() + static_cast<int64_t>(kReplyTimeoutMs) * 1000000;
    while (nowNs() < deadline) {
        vyn_data_t* event = vyn_webview_get_event();
        if (event == nullptr) {
            timespec pause{0, 100000};
            nanosleep(&pause, nullptr);
            continue;
        }
        bool finished = event->event.code == VYN_EVENT_LOAD_FINISHED &&
                        std::strstr(event->event.text, window.c_str()) != nullptr;
        bool ok = finished && std::strstr(event->event.text, "\"ok\":true") != nullptr;
        if (finished && !ok) {
            error = std::string("the load failed: ") + event->event.text;
        }
        vyn_webview_free_data(event);
        if (finished) {
            return ok;
        }
    }
    error = "no load-finished event";
    return false;
}

// The page's two ways into a document, one after the other in every iteration (A B A B),
// so that both medians come from the same stretch of the run: set_html until the host's
// load-finished event, and the innerHTML assignment answered once parsed. The time
// reported per iteration is the sum; the counters give each median and their ratio.
void BM_PageLoadedInterleaved(benchmark::State& state) {
    int wv = window(state);
    Browser* b = wv == 0 ? nullptr : browser(state);
    if (b == nullptr) {
        return;
    }
    const size_t size = static_cast<size_t>(state.range(0));
    const std::string html = page(size);
    const std::string assign = evaluate("document.documentElement.innerHTML = " + literal(html) +
                                        ", document.body.childElementCount");
    const long elements = paragraphs(size);
    std::string error;
    JSON value;
    auto library = [&] {
        if (vyn_webview_set_html(wv, html.c_str()) != VYN_OK) {
            error = "set_html failed";
            return false;
        }
        return waitLoadFinished(wv, error);
    };
    auto innerHtml = [&] {
        if (!b->call(assign, value, error)) {
            return false;
        }
        if (value["value"].toInt() != elements) {
            error = "the page has " + value.dump(0, "") + " elements";
            return false;
        }
        return true;
    };
    // Drain what earlier benchmarks left, then warm both up.
    dropEvents();
    for (int i = 0; i < kPageWarmUp; ++i) {
        if (!library() || !innerHtml()) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    std::string count = std::to_string(elements);
    if (!callJs(wv, "document.body.childElementCount", count, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<int64_t> hostNs, browserNs;
    for (auto _ : state) {
        int64_t t0 = nowNs();
        bool ok = library();
        int64_t t1 = nowNs();
        ok = ok && innerHtml();
        int64_t t2 = nowNs();
        if (!ok) {
            state.SkipWithError(error.c_str());
            return;
        }
        hostNs.push_back(t1 - t0);
        browserNs.push_back(t2 - t1);
    }
    auto median = [](std::vector<int64_t> ns) {
        std::sort(ns.begin(), ns.end());
        return static_cast<double>(ns[ns.size() / 2]);
    };
    const double host = median(hostNs);
    const double browserMedian = median(browserNs);
    state.counters["library_p50_ns"] = host;
    state.counters["inner_html_p50_ns"] = browserMedian;
    state.counters["ratio"] = host / browserMedian;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// In this order, so that figures compared with each other run one after the other.
BENCHMARK(BM_LibraryCallJs)->Name("RealHost/call_js/library")->Iterations(kRoundTrips);
BENCHMARK(BM_DevToolsEvaluate)->Name("RealHost/call_js/devtools_evaluate")->Iterations(kRoundTrips);
// 4 MiB first: the smaller page's command then reuses the larger block of the segment.
BENCHMARK(BM_LibrarySetHtml)
    ->Name("RealHost/set_html/library")
    ->Arg(4 << 20)
    ->Arg(1 << 20)
    ->Iterations(kPageIterations);
BENCHMARK(BM_DevToolsLiteral)
    ->Name("RealHost/set_html/devtools_string_literal")
    ->Arg(4 << 20)
    ->Arg(1 << 20)
    ->Iterations(kPageIterations);
BENCHMARK(BM_DevToolsSetContent)
    ->Name("RealHost/set_html/devtools_inner_html")
    ->Arg(4 << 20)
    ->Arg(1 << 20)
    ->Iterations(kPageIterations);
BENCHMARK(BM_LibrarySetHtmlLoaded)
    ->Name("RealHost/set_html_loaded/library")
    ->Arg(4 << 20)
    ->Arg(1 << 20)
    ->Iterations(kPageIterations);
BENCHMARK(BM_PageLoadedInterleaved)
    ->Name("RealHost/page_loaded/library_vs_inner_html")
    ->Arg(1 << 20)
    ->Iterations(kPageIterations);

}  // namespace

int main(int argc, char** argv) {
    // The Qt host built next to this benchmark, unless the caller names another; without a
    // GPU the engine paints only in software.
    setenv("VYN_WEBVIEW_PRG", VYN_BENCH_REAL_HOST, 0);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gBrowser.reset();
    vyn_webview_cleanup();
    return 0;
}
