// webview-demo: one pass through the library from start to shutdown. It points the library
// at the host program beside itself, opens a window, moves, sizes and navigates it, drains
// the events that have arrived, closes the window and shuts down. It prints nothing of its
// own and checks no result: the library's diagnostic lines and the host's log show the run.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "vynwebview.h"

#ifndef VYN_DEMO_QT_BIN_DIR
// The bin directory of the Qt 6 runtime that the host program needs.
#define VYN_DEMO_QT_BIN_DIR "C:\\Qt\\6.10.2\\msvc2022_64\\bin"
#endif
#ifndef VYN_DEMO_URL
#define VYN_DEMO_URL "https://example.org/"
#endif

namespace {

// Directory part of a path, for both separator characters; "" when there is none.
std::string basedir(const std::string& path) {
    size_t at = path.find_last_of("/\\");
    return at == std::string::npos ? std::string() : path.substr(0, at);
}

void freeInfo() {
    vyn_webview_free_data(vyn_webview_info());
}

}  // namespace

int main(int argc, char** argv) {
    const std::string self = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    const std::string host = basedir(self) + "\\vynwebview_prg.exe";
    SetDllDirectoryA(VYN_DEMO_QT_BIN_DIR);
    const std::string entry = "VYN_WEBVIEW_PRG=" + host;
    _putenv(entry.c_str());

    int ctx = vyn_webview_new_context("", nullptr);
    int wv = vyn_webview_create(ctx, 0);
    freeInfo();
    vyn_webview_move(wv, 100, 200);
    vyn_webview_resize(wv, 800, 600);
    vyn_webview_set_url(wv, VYN_DEMO_URL);
    freeInfo();
    while (vyn_webview_events_waiting() > 0) {
        vyn_webview_free_data(vyn_webview_get_event());
    }
    Sleep(10);
    freeInfo();
    vyn_webview_close(wv);
    freeInfo();
    vyn_webview_cleanup();
    return 0;
}
