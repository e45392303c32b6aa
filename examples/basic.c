/* One start-to-shutdown pass through the C interface: start the host, open a window,
 * navigate it, run a script, read the statistics and the events, and shut down.
 * Build: cc basic.c $(pkg-config --cflags --libs vynwebview)
 * Run:   VYN_WEBVIEW_PRG=/path/to/vynwebview_prg ./basic [address] */
#include <stdio.h>

#include "vynwebview.h"

int main(int argc, char **argv) {
    const char *address = argc > 1 ? argv[1] : "about:blank";
    vyn_data_t *version = vyn_webview_version();
    printf("vynwebview %d.%d.%d\n", version->version.major, version->version.minor,
           version->version.patch);
    vyn_webview_free_data(version);

    if (!vyn_webview_valid()) {
        fprintf(stderr, "the webview program did not start (see the lines above)\n");
        vyn_webview_cleanup();
        return 1;
    }
    int context = vyn_webview_new_context("", NULL);
    int wv = vyn_webview_create(context, 0);
    printf("context %d, window %d\n", context, wv);
    printf("move: %d, resize: %d\n", vyn_webview_move(wv, 100, 200),
           vyn_webview_resize(wv, 800, 600));
    printf("set_url %s: %d\n", address, vyn_webview_set_url(wv, address));

    vyn_data_t *result = vyn_webview_call_js(wv, "6*7");
    if (result != NULL) {
        printf("call_js: code %d, text %s\n", result->jsResult.code, result->jsResult.text);
        vyn_webview_free_data(result);
    }

    vyn_data_t *info = vyn_webview_info();
    if (info != NULL) {
        printf("segment: top %d, %d blocks used, %d free; host log %s\n", info->info.top,
               info->info.usedCount, info->info.freeCount, info->info.logFile);
        vyn_webview_free_data(info);
    }
    int events = 0;
    for (vyn_data_t *event; (event = vyn_webview_get_event()) != NULL; ++events) {
        printf("event %d: %s\n", event->event.code, event->event.text);
        vyn_webview_free_data(event);
    }
    printf("%d events\n", events);
    vyn_webview_close(wv);
    vyn_webview_cleanup();
    printf("done\n");
    return 0;
}
