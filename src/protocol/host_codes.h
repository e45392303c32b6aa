// The codes a host speaks back, written out once: the event codes of the event queue and
// the result codes of the result queue. The public header keeps its plain #defines (what
// callers and foreign-function tools read); the checks below tie every row to them, and
// the tests tie the rows to the host reference.
#pragma once

#include "vynwebview.h"

// One row per event: X(NAME, code) for VYN_EVENT_<NAME>.
#define VYN_EVENT_MAP(X)         \
    X(LOAD_STARTED, 1)           \
    X(LOAD_FINISHED, 2)          \
    X(URL_CHANGED, 3)            \
    X(TITLE_CHANGED, 4)          \
    X(MESSAGE, 5)                \
    X(MOVED, 6)                  \
    X(RESIZED, 7)                \
    X(STATE_CHANGED, 8)          \
    X(CLOSE_REQUESTED, 9)        \
    X(CLOSED, 10)                \
    X(DIALOG_ANSWER, 11)         \
    X(MESSAGE_BOX_ANSWER, 12)    \
    X(CERTIFICATE_ERROR, 13)     \
    X(CALL, 14)                  \
    X(EVENTS_LOST, 15)           \
    X(PAGE_DIALOG, 16)           \
    X(NEW_WINDOW, 17)            \
    X(DOWNLOAD, 18)              \
    X(PERMISSION, 19)            \
    X(SCRIPT_RESULT, 20)         \
    X(RENDERER_GONE, 21)         \
    X(CONSOLE, 22)               \
    X(NAVIGATION_BLOCKED, 23)    \
    X(RENDERER_UNRESPONSIVE, 24) \
    X(RENDERER_RESPONSIVE, 25)   \
    X(MENU, 26)                  \
    X(FILES_DROPPED, 27)

// One row per result code of a host: X(NAME, code) for VYN_<NAME>.
#define VYN_RESULT_MAP(X)     \
    X(OK, 0)                  \
    X(ERROR_NO_WINDOW, -1)    \
    X(ERROR_BAD_ARGUMENT, -2) \
    X(ERROR_SCRIPT, -3)       \
    X(ERROR_SCRIPT_LOST, -4)  \
    X(ERROR_UNKNOWN_COMMAND, -5)

namespace protocol {

struct CodeInfo {
    int code;
    const char* name;
};

constexpr CodeInfo kEvents[] = {
#define VYN_EVENT_INFO(NAME, code) {code, "VYN_EVENT_" #NAME},
    VYN_EVENT_MAP(VYN_EVENT_INFO)
#undef VYN_EVENT_INFO
};

constexpr CodeInfo kResults[] = {
#define VYN_RESULT_INFO(NAME, code) {code, "VYN_" #NAME},
    VYN_RESULT_MAP(VYN_RESULT_INFO)
#undef VYN_RESULT_INFO
};

#define VYN_EVENT_MATCHES_HEADER(NAME, code) \
    static_assert(VYN_EVENT_##NAME == (code), "VYN_EVENT_" #NAME " differs from its row");
VYN_EVENT_MAP(VYN_EVENT_MATCHES_HEADER)
#undef VYN_EVENT_MATCHES_HEADER

#define VYN_RESULT_MATCHES_HEADER(NAME, code) \
    static_assert(VYN_##NAME == (code), "VYN_" #NAME " differs from its row");
VYN_RESULT_MAP(VYN_RESULT_MATCHES_HEADER)
#undef VYN_RESULT_MATCHES_HEADER

}  // namespace protocol
