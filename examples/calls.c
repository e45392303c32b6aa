/* Calls from the page to the program, answered by the program: the page asks for
 * `add(2, 3)` through window.vyn.call, the program answers with window.vyn.reply, and the
 * page posts what it got back, which the program prints before it shuts down.
 * Build: cc calls.c $(pkg-config --cflags --libs vynwebview)
 * Run:   VYN_WEBVIEW_PRG=/path/to/vynwebview_prg ./calls */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "vynwebview.h"

static const char* const kPage =
    "<!doctype html><title>calls</title><p id=out>asking</p><script>"
    "window.vyn.call('add', 2, 3).then("
    "  function (sum) { window.vyn.post('2 + 3 = ' + sum); },"
    "  function (error) { window.vyn.post('the call failed: ' + error.message); });"
    "</script>";

/* The integer after `"key":` in an event's text; `fallback` when it is missing. */
static long integer_member(const char* text, const char* key, long fallback) {
    char pattern[64];
    snprintf(pattern, sizeof pattern, "\"%s\":", key);
    const char* at = strstr(text, pattern);
    return at != NULL ? strtol(at + strlen(pattern), NULL, 10) : fallback;
}

/* Sums the numbers of the call's "args" list (the page sends integers here). */
static long sum_of_args(const char* text) {
    const char* at = strstr(text, "\"args\":[");
    long sum = 0;
    if (at == NULL) {
        return 0;
    }
    for (char* p = (char*)at + strlen("\"args\":["); *p != '\0' && *p != ']';) {
        char* end = NULL;
        long n = strtol(p, &end, 10);
        if (end == p) {
            ++p; /* a comma */
            continue;
        }
        sum += n;
        p = end;
    }
    return sum;
}

static void pause_briefly(void) {
    struct timespec step = {0, 20 * 1000 * 1000};
    nanosleep(&step, NULL);
}

int main(void) {
    if (!vyn_webview_valid()) {
        fprintf(stderr, "the webview program did not start\n");
        vyn_webview_cleanup();
        return 1;
    }
    int wv = vyn_webview_create(vyn_webview_new_context("", NULL), 0);
    vyn_webview_set_html(wv, kPage);

    int status = 1;
    for (int round = 0; round < 1500 && status != 0; ++round) { /* about 30 s */
        vyn_data_t* event = vyn_webview_get_event();
        if (event == NULL) {
            pause_briefly();
            continue;
        }
        const char* text = event->event.text;
        if (event->event.code == VYN_EVENT_CALL && strstr(text, "\"name\":\"add\"") != NULL) {
            /* The answer goes back as a script: the value is written into it as JSON. */
            char reply[128];
            snprintf(reply, sizeof reply, "window.vyn.reply(%ld, %ld)",
                     integer_member(text, "id", 0), sum_of_args(text));
            vyn_webview_run_js(wv, reply);
        } else if (event->event.code == VYN_EVENT_CALL) {
            char refusal[128];
            snprintf(refusal, sizeof refusal, "window.vyn.fail(%ld, 'no such function')",
                     integer_member(text, "id", 0));
            vyn_webview_run_js(wv, refusal);
        } else if (event->event.code == VYN_EVENT_MESSAGE) {
            printf("the page says: %s\n", text);
            status = 0;
        }
        vyn_webview_free_data(event);
    }
    if (status != 0) {
        fprintf(stderr, "no answer from the page\n");
    }
    vyn_webview_cleanup();
    return status;
}
