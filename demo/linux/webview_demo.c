/* The Linux demo: points the library at the host program beside it (or in the build
 * tree), opens one window, moves, sizes and navigates it, prints the events until the page
 * has loaded, and shuts down.
 * Usage: webview-demo [URL] [HOLD_MS]
 *   URL      the page to open (default: a small built-in page)
 *   HOLD_MS  how long the window stays up after the page loaded (default 0)
 * Exit status 0 when the page loaded, 1 otherwise. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "vynwebview.h"

enum { kLoadLimitMs = 20000, kPollMs = 20 };

static void sleepMs(long ms) {
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}

/* The host next to this program, else the one of the build tree; an existing setting of
 * VYN_WEBVIEW_PRG is kept. */
static void chooseHost(const char* argv0) {
    if (getenv("VYN_WEBVIEW_PRG") != NULL) {
        return;
    }
    const char* slash = strrchr(argv0, '/');
    int dirLength = slash != NULL ? (int)(slash - argv0) : 1;
    const char* dir = slash != NULL ? argv0 : ".";
    char beside[4096];
    snprintf(beside, sizeof beside, "%.*s/vynwebview_prg", dirLength, dir);
    const char* host = access(beside, X_OK) == 0 ? beside : VYN_DEMO_BUILD_HOST;
    setenv("VYN_WEBVIEW_PRG", host, 1);
}

/* Prints the waiting events; 1 once a successful load has been seen, -1 for a failed one. */
static int drainEvents(int wv) {
    int outcome = 0;
    while (vyn_webview_events_waiting() > 0) {
        vyn_data_t* event = vyn_webview_get_event();
        if (event == NULL) {
            break;
        }
        printf("event %d: %s\n", event->event.code, event->event.text);
        char window[32];
        snprintf(window, sizeof window, "\"wv\":%d", wv);
        if (event->event.code == VYN_EVENT_LOAD_FINISHED && strstr(event->event.text, window)) {
            outcome = strstr(event->event.text, "\"ok\":true") != NULL ? 1 : -1;
        }
        vyn_webview_free_data(event);
    }
    return outcome;
}

int main(int argc, char** argv) {
    const char* address = argc > 1 ? argv[1] : NULL;
    long holdMs = argc > 2 ? atol(argv[2]) : 0;
    chooseHost(argv[0]);
    printf("host: %s\n", getenv("VYN_WEBVIEW_PRG"));

    int ctx = vyn_webview_new_context("", NULL);
    int wv = vyn_webview_create(ctx, 0);
    if (wv <= 0) {
        fprintf(stderr, "no window: the host did not start (see the lines above)\n");
        vyn_webview_cleanup();
        return 1;
    }
    vyn_webview_set_title(wv, "vynwebview demo");
    printf("move: %d, resize: %d\n", vyn_webview_move(wv, 100, 200),
           vyn_webview_resize(wv, 800, 600));
    if (address != NULL) {
        printf("set_url %s: %d\n", address, vyn_webview_set_url(wv, address));
    } else {
        printf("set_html: %d\n", vyn_webview_set_html(wv,
                                                      "<title>vynwebview demo</title>"
                                                      "<h1>Hello from vynwebview</h1>"));
    }

    int outcome = 0;
    for (long waited = 0; outcome == 0 && waited < kLoadLimitMs; waited += kPollMs) {
        outcome = drainEvents(wv);
        if (outcome == 0) {
            sleepMs(kPollMs);
        }
    }
    if (outcome == 1) {
        printf("page loaded\n");
        fflush(stdout);
        vyn_data_t* title = vyn_webview_call_js(wv, "document.title");
        if (title != NULL) {
            printf("title: %s\n", title->jsResult.text);
            vyn_webview_free_data(title);
        }
        sleepMs(holdMs);
    } else {
        printf("the page did not load\n");
    }
    drainEvents(wv);
    vyn_data_t* info = vyn_webview_info();
    if (info != NULL) {
        printf("events received: %d; host log %s\n", info->info.eventsReceived, info->info.logFile);
        vyn_webview_free_data(info);
    }
    vyn_webview_close(wv);
    vyn_webview_cleanup();
    printf("done\n");
    return outcome == 1 ? 0 : 1;
}
