/* The loop every program needs first: open a window, then handle its events until the
 * user closes it. The library never blocks for events, so the loop takes every waiting
 * event and then sleeps a little (10 ms: fast enough that nothing feels late, rare enough
 * that an idle program costs next to nothing).
 * Build: cc run_until_closed.c $(pkg-config --cflags --libs vynwebview)
 * Run:   VYN_WEBVIEW_PRG=/path/to/vynwebview_prg ./run_until_closed [address] */
#define _POSIX_C_SOURCE 200809L
#include <stdbool.h>
#include <stdio.h>
#include <time.h>

#include "vynwebview.h"

static void sleep_ms(long ms) {
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0) {
    }
}

int main(int argc, char** argv) {
    const char* address = argc > 1 ? argv[1] : "https://example.org/";
    if (!vyn_webview_valid()) {
        fprintf(stderr, "the webview program did not start (see the lines above)\n");
        vyn_webview_cleanup();
        return 1;
    }
    int wv = vyn_webview_create(vyn_webview_new_context("", NULL), 0);
    if (wv <= 0 || vyn_webview_set_url(wv, address) != VYN_OK) {
        fprintf(stderr, "the host refused the window or the address %s\n", address);
        vyn_webview_cleanup();
        return 1;
    }
    bool open = true;
    for (int round = 1; open; ++round) {
        for (vyn_data_t* event; open && (event = vyn_webview_get_event()) != NULL;) {
            int code = event->event.code;
            printf("event %d: %s\n", code, event->event.text);
            fflush(stdout);
            if (code == VYN_EVENT_CLOSE_REQUESTED) {
                vyn_webview_close(wv); /* the window stays open until it is closed */
            } else if (code == VYN_EVENT_CLOSED) {
                open = false; /* the only window of this program */
            }
            vyn_webview_free_data(event);
        }
        /* A host that ended gives no more events: ask it about once a second. */
        if (open && round % 100 == 0 && !vyn_webview_valid()) {
            fprintf(stderr, "the webview program ended\n");
            break;
        }
        sleep_ms(10);
    }
    vyn_webview_cleanup();
    printf("done\n");
    return open ? 1 : 0;
}
