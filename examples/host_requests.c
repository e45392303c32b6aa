/* Requests to the host itself: call_js on window 0 carries a JSON object naming an op.
 * The program asks the host what it offers ("hello"), starts a script in a page without
 * waiting for it ("evaluate" answers at once with the evaluation's id), keeps driving the
 * window meanwhile, and prints the script's outcome when its SCRIPT_RESULT event comes.
 * Build: cc host_requests.c $(pkg-config --cflags --libs vynwebview)
 * Run:   VYN_WEBVIEW_PRG=/path/to/vynwebview_prg ./host_requests */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "vynwebview.h"

/* The page waits 300 ms before it settles the script's promise. */
static const char* const kEvaluate =
    "{\"op\": \"evaluate\", \"wv\": %d, \"js\": "
    "\"new Promise(r => setTimeout(() => r({title: document.title, sum: 2 + 3}), 300))\"}";

/* The integer after `"key":` in a JSON text; `fallback` when it is missing. */
static long integer_member(const char* text, const char* key, long fallback) {
    char pattern[64];
    snprintf(pattern, sizeof pattern, "\"%s\":", key);
    const char* at = strstr(text, pattern);
    return at != NULL ? strtol(at + strlen(pattern), NULL, 10) : fallback;
}

static void pause_briefly(void) {
    struct timespec step = {0, 20 * 1000 * 1000};
    nanosleep(&step, NULL);
}

/* Sends one request; prints and returns its answer's code (-999 when not ready). */
static int request(const char* text, long* id) {
    vyn_data_t* answer = vyn_webview_call_js(0, text);
    if (answer == NULL) {
        fprintf(stderr, "the library is not ready\n");
        return -999;
    }
    int code = answer->jsResult.code;
    printf("request %s -> %d %s\n", text, code, answer->jsResult.text);
    if (id != NULL) {
        *id = integer_member(answer->jsResult.text, "id", -1);
    }
    vyn_webview_free_data(answer);
    return code;
}

int main(void) {
    if (!vyn_webview_valid()) {
        fprintf(stderr, "the webview program did not start\n");
        vyn_webview_cleanup();
        return 1;
    }
    int status = 1;
    int wv = vyn_webview_create(vyn_webview_new_context("", NULL), 0);
    vyn_webview_set_html(wv, "<!doctype html><title>requests</title><p>a page</p>");
    char evaluate[512];
    snprintf(evaluate, sizeof evaluate, kEvaluate, wv);
    long id = -1;
    if (request("{\"op\": \"hello\"}", NULL) == VYN_OK && request(evaluate, &id) == VYN_OK) {
        /* The command queue is free while the page works. */
        printf("window state while the script runs: %d\n", vyn_webview_window_state(wv));
        for (int round = 0; round < 1500 && status != 0; ++round) { /* about 30 s */
            vyn_data_t* event = vyn_webview_get_event();
            if (event == NULL) {
                pause_briefly();
                continue;
            }
            if (event->event.code == VYN_EVENT_SCRIPT_RESULT &&
                integer_member(event->event.text, "id", -2) == id) {
                printf("script result: %s\n", event->event.text);
                status = 0;
            }
            vyn_webview_free_data(event);
        }
    }
    if (status != 0) {
        fprintf(stderr, "no script result came\n");
    }
    vyn_webview_close(wv);
    vyn_webview_cleanup();
    return status;
}
