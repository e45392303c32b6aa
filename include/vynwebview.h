/*
 * vynwebview: open and drive browser windows from any program.
 *
 * The browser engine lives in a separate host program, vynwebview_prg, whose full path is
 * taken from the environment variable VYN_WEBVIEW_PRG. The first call that needs the host
 * (every command, vyn_webview_valid and vyn_webview_info) starts it; vyn_webview_cleanup
 * ends the run. Commands travel through a shared-memory segment; each waiting function
 * blocks the calling thread until the host answers.
 *
 * Conventions of every function below:
 * - Any thread may call any function at any time; the library starts no thread of its own.
 *   Commands (every function that sends one, vyn_webview_init, vyn_webview_valid,
 *   vyn_webview_info and vyn_webview_env) are carried one at a time: a command sent and its
 *   result awaited are one step, so a waiting command blocks the commands of other threads
 *   until the host answers; waiting threads get their turns in the order they asked.
 *   vyn_webview_events_waiting and vyn_webview_get_event never wait for a command, for the
 *   host, or for each other for longer than about a millisecond: when they cannot look at
 *   once they return 0 / NULL and the events stay for the next poll. vyn_webview_version and
 *   vyn_webview_free_data take no lock.
 * - vyn_webview_cleanup from one thread while another waits for a result ends that wait
 *   within about 100 ms: the waiting call returns its not-ready value. Cleanup then runs
 *   alone; calls made meanwhile wait for it and start a new run after it. Cleanup always
 *   returns: it waits at most 3 s for the host's farewell (sending quit included), then
 *   ends the host (SIGTERM, 1 s later SIGKILL; on Windows it is terminated after 1 s) and
 *   collects it. A host that said farewell but takes longer than 1 s to exit is collected
 *   at the next start or cleanup.
 * - fork: a child process never uses its parent's run. Its first starting call starts a run
 *   of its own (a segment named after the child's pid, a host of its own); it never sends
 *   quit to, removes the names of, or reads from the parent's run, which goes on unaffected.
 *   This holds whatever the parent's other threads were doing at the fork.
 * - "Not ready" is the state after a failed start (host path unset or not executable,
 *   segment not created) or after the host was found dead or the segment damaged. In that
 *   state a function returns its not-ready value at once and sends nothing; one level-1
 *   line on standard error tells why. The next call after vyn_webview_cleanup starts anew.
 * - String arguments are NUL-terminated byte strings passed through unchanged. A null
 *   string (except pem_cert) is refused: the function sends nothing, writes one level-1
 *   line and returns its not-ready value.
 * - A command whose text cannot be placed in the segment (it is full, or the text is
 *   larger than the segment) sends nothing and returns its not-ready value; the library
 *   stays usable for the next command.
 * - Records (vyn_data_t) are allocated by the library and owned by the caller, who gives
 *   each back exactly once to vyn_webview_free_data. They stay valid after cleanup.
 * - No function raises an exception or aborts: failures are return values.
 */
#ifndef VYNWEBVIEW_H
#define VYNWEBVIEW_H

#include <stdbool.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(VYN_BUILDING_LIBRARY)
#define VYN_API __declspec(dllexport)
#else
#define VYN_API __declspec(dllimport)
#endif
/* The Windows library returns the host's code for vyn_webview_set_loglevel. */
typedef int vyn_loglevel_result_t;
#else
#define VYN_API __attribute__((visibility("default")))
typedef void vyn_loglevel_result_t;
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Kinds of vyn_data_t. */
#define VYN_DATA_VERSION 1
#define VYN_DATA_EVENT 2
#define VYN_DATA_JS_RESULT 3
#define VYN_DATA_INFO 4

/* Not-ready value of the window commands. */
#define VYN_NOT_READY 18
/* Result code of the host's last answer, to the quit command. */
#define VYN_FAREWELL 36379

typedef struct vyn_version_t {
    int32_t major; /* always 0 */
    int32_t minor; /* always 1 */
    int32_t patch; /* always 1 */
} vyn_version_t;

/* An event of the host (kind 2) or the result of vyn_webview_call_js (kind 3). */
typedef struct vyn_message_t {
    int32_t code; /* event code, or the host's result code */
    char *text;   /* NUL-terminated copy of the text; never null, "" when empty */
} vyn_message_t;

/* Run-time statistics (kind 4). */
typedef struct vyn_info_t {
    int32_t top;            /* offset at which the next new block would be carved */
    int32_t freeCount;      /* blocks on the segment's free list */
    int32_t freeBytes;      /* their capacities added up */
    int32_t usedCount;      /* blocks in use */
    int32_t usedBytes;      /* their capacities added up */
    double fillRatio;       /* bytes requested / bytes held by used blocks; 1.0 when none */
    int32_t hostResult;     /* the host's answer to the info command */
    int32_t initCount;      /* library calls since the initialising one */
    int32_t eventsReceived; /* events handed out plus events waiting */
    char *logFile;          /* path of the host's log file, "" when there is none */
} vyn_info_t;

typedef struct vyn_data_t {
    int32_t kind; /* VYN_DATA_* */
    union {
        vyn_version_t version; /* kind 1 */
        vyn_message_t event;   /* kind 2 */
        vyn_message_t jsResult; /* kind 3 */
        vyn_info_t info;       /* kind 4 */
    };
} vyn_data_t;

/* ---- Lifecycle ---------------------------------------------------------------------- */

/* Starts the library if it is not started (segment, queues, host); otherwise only counts
 * the call. Other functions call it themselves. */
VYN_API void vyn_webview_init(void);

/* Starts the library if needed and pings the host (command 1). True when the host answers
 * 0; false for any other answer and when not ready. */
VYN_API bool vyn_webview_valid(void);

/* Asks the host to quit (command 2), waits up to 3 s for its farewell, ends a host that gave
 * none (SIGTERM, then SIGKILL after 1 s), and removes the segment and its semaphores. Always
 * returns. Does nothing when the library is not started. Never starts it. */
VYN_API void vyn_webview_cleanup(void);

/* Installs NAME=value entries into the process environment, stopping at the first null or
 * empty entry. The strings themselves become part of the environment (no copy): keep them
 * alive. Call it before the first starting call; the host gets the environment of that
 * moment. Never starts the library. */
VYN_API void vyn_webview_env(char *entries[]);

/* ---- Contexts and windows ------------------------------------------------------------ */

/* Creates a browser context (command 3) whose pages run boilerplate_js at document start;
 * pem_cert, when not null, is a PEM certificate the context trusts in addition. Returns
 * the context number; 0 when not ready. */
VYN_API int vyn_webview_new_context(const char *boilerplate_js, const char *pem_cert);

/* Opens a window in `context` (command 4), owned by window `parent` unless that is 0.
 * Returns the window number; 0 when not ready. */
VYN_API int vyn_webview_create(int context, int parent);

/* Closes window wv (command 5). Reads no result; does nothing when not ready. */
VYN_API void vyn_webview_close(int wv);

/* ---- Window commands: each waits for the host and returns its code; 18 when not ready. */

VYN_API int vyn_webview_set_url(int wv, const char *url);           /* command 6 */
VYN_API int vyn_webview_set_html(int wv, const char *html);         /* command 7 */
VYN_API int vyn_webview_run_js(int wv, const char *js);             /* command 8 */
VYN_API int vyn_webview_open_devtools(int wv);                      /* command 10 */
VYN_API int vyn_webview_move(int wv, int x, int y);                 /* command 11 */
VYN_API int vyn_webview_resize(int wv, int w, int h);               /* command 12 */
VYN_API int vyn_webview_hide(int wv);                               /* command 13 */
VYN_API int vyn_webview_show(int wv);                               /* command 14 */
VYN_API int vyn_webview_present(int wv);                            /* command 15 */
VYN_API int vyn_webview_maximize(int wv);                           /* command 16 */
VYN_API int vyn_webview_minimize(int wv);                           /* command 17 */
VYN_API int vyn_webview_show_normal(int wv);                        /* command 18 */
VYN_API int vyn_webview_window_state(int wv);                       /* command 19: state */
VYN_API int vyn_webview_set_title(int wv, const char *title);       /* command 20 */
VYN_API int vyn_webview_choose_dir(int wv, const char *title, const char *base_dir); /* 21 */
VYN_API int vyn_webview_file_open(int wv, const char *title, const char *base_dir,
                                  const char *permitted_exts);      /* command 22 */
VYN_API int vyn_webview_file_save(int wv, const char *title, const char *base_dir,
                                  const char *permitted_exts);      /* command 23 */
VYN_API int vyn_webview_message_box(int wv, const char *title, const char *message,
                                    const char *submessage, int type); /* command 25 */

/* Runs js in window wv and waits for its value (command 9). Returns a new record of kind 3
 * (code and result text) that the caller frees with vyn_webview_free_data; null when not
 * ready. */
VYN_API vyn_data_t *vyn_webview_call_js(int wv, const char *js);

/* Hands window wv a token (command 24). Reads no result; does nothing when not ready. */
VYN_API void vyn_webview_set_ou_token(int wv, const char *token);

/* Sets the host's own log level (command 26) and waits for it. The library's diagnostic
 * level is not changed. Linux: returns nothing. Windows: returns the host's code, 18 when
 * not ready. */
VYN_API vyn_loglevel_result_t vyn_webview_set_loglevel(int level);

/* ---- Records and events -------------------------------------------------------------- */

/* A new record of kind 1 (0, 1, 1). Works at any time; never starts the library. */
VYN_API vyn_data_t *vyn_webview_version(void);

/* Starts the library if needed, takes the segment statistics, and asks the host (command
 * 27). Returns a new record of kind 4 owned by the caller; null when not ready. */
VYN_API vyn_data_t *vyn_webview_info(void);

/* Number of host events waiting. 0 when the library is not started or not ready, or when
 * the count cannot be read within about a millisecond (the host or another thread holds the
 * segment). Never blocks and never starts the library. */
VYN_API int vyn_webview_events_waiting(void);

/* The oldest waiting event as a new record of kind 2 owned by the caller, or null when
 * none waits (or the library is not started or not ready, or the event cannot be taken
 * within about a millisecond; it stays for the next call). Never blocks, never starts. */
VYN_API vyn_data_t *vyn_webview_get_event(void);

/* Releases a record of any kind with its strings. Null is ignored. A record of unknown
 * kind is reported on standard error and not released. */
VYN_API void vyn_webview_free_data(vyn_data_t *data);

/* ---- Host program vocabulary -----------------------------------------------------------
 * Codes of the host program shipped with the library (vynwebview_prg on Qt WebEngine).
 * Plain constants: nothing here is a function, and the library passes every code through
 * unchanged. docs/HOST.md describes each command's result in full. */

/* Result codes. Commands that succeed answer 0 unless they answer a number (context,
 * window, dialog, state). */
#define VYN_OK 0
#define VYN_ERROR_NO_WINDOW (-1)       /* the window number is not an open window */
#define VYN_ERROR_BAD_ARGUMENT (-2)    /* a member is missing or has the wrong type/value */
#define VYN_ERROR_SCRIPT (-3)          /* call_js: the script threw; text is the message */
#define VYN_ERROR_SCRIPT_LOST (-4)     /* call_js: no answer (window closed, page gone,
                                          or no value within 30 s) */
#define VYN_ERROR_UNKNOWN_COMMAND (-5) /* the command code is not known to the host */

/* Window states answered by vyn_webview_window_state. */
#define VYN_STATE_NORMAL 0
#define VYN_STATE_MAXIMIZED 1
#define VYN_STATE_MINIMIZED 2
#define VYN_STATE_FULLSCREEN 3
#define VYN_STATE_HIDDEN 4

/* Message box types (the `type` of vyn_webview_message_box): icon and buttons. */
#define VYN_MSGBOX_INFO 0         /* information, OK */
#define VYN_MSGBOX_WARNING 1      /* warning, OK */
#define VYN_MSGBOX_ERROR 2        /* critical, OK */
#define VYN_MSGBOX_YES_NO 3       /* question, Yes / No */
#define VYN_MSGBOX_OK_CANCEL 4    /* question, OK / Cancel */
#define VYN_MSGBOX_YES_NO_CANCEL 5 /* question, Yes / No / Cancel */

/* Event codes (vyn_data_t kind 2). Each text is a one-line JSON object; "wv" is the
 * window number. Strings are UTF-8.
 *   LOAD_STARTED      {"wv": n, "url": s}
 *   LOAD_FINISHED     {"wv": n, "url": s, "ok": b, "error": s}  error "" when ok
 *   URL_CHANGED       {"wv": n, "url": s}
 *   TITLE_CHANGED     {"wv": n, "title": s}
 *   MESSAGE           {"wv": n, "url": s, "text": s}   from window.vyn.post(text) in a page
 *   MOVED             {"wv": n, "x": i, "y": i}
 *   RESIZED           {"wv": n, "w": i, "h": i}
 *   STATE_CHANGED     {"wv": n, "state": i}            a VYN_STATE_* code
 *   CLOSE_REQUESTED   {"wv": n}   the user or the page asked to close; the window stays
 *                                 open until vyn_webview_close
 *   CLOSED            {"wv": n}
 *   DIALOG_ANSWER     {"wv": n, "id": i, "kind": s, "accepted": b, "paths": [s, ...]}
 *                     kind "choose_dir", "file_open" or "file_save"; id is the dialog's
 *                     number that the command answered
 *   MESSAGE_BOX_ANSWER {"wv": n, "id": i, "button": s}
 *                     button "ok", "yes", "no" or "cancel" ("cancel" also when dismissed)
 *   CERTIFICATE_ERROR {"wv": n, "url": s, "error": i, "description": s, "accepted": b}
 *                     accepted only when the server's certificate is the context's
 *                     pem_cert
 *   CALL              {"wv": n, "id": i, "name": s, "args": [...], "origin": s, "url": s}
 *                     from window.vyn.call(name, ...args) in a page of a trusted origin
 *                     (origin and url are those of the calling document); answer it with
 *                     vyn_webview_run_js(wv, "window.vyn.reply(ID, VALUE)") (VALUE any
 *                     JSON text) or "window.vyn.fail(ID, MESSAGE)" (MESSAGE a string)
 *   EVENTS_LOST       {"wv": 0, "lost": i}  events the host discarded because too many
 *                     waited uncollected; posted where they would have been
 *   PAGE_DIALOG       {"wv": n, "kind": s, "message": s}  kind "alert", "confirm",
 *                     "prompt" or "beforeunload"; answered by the host at once
 *   NEW_WINDOW        {"wv": n, "opener": i, "url": s}  the page opened window n
 *   DOWNLOAD          {"wv": n, "id": i, "state": s, "name": s, "path": s, "error": s}
 *                     state "started", "finished", "failed" or "refused"
 *   PERMISSION        {"wv": n, "url": s, "feature": s, "granted": b}  a page's request
 *                     for a permission, denied
 *   SCRIPT_RESULT     {"wv": n, "id": i, "ok": true, "value": v},
 *                     {"wv": n, "id": i, "ok": true, "held": n} (a value larger than an
 *                     event, for the host request "take_value") or
 *                     {"wv": n, "id": i, "ok": false, "error": s, "reason": s}  the outcome
 *                     of the host request "evaluate" that answered id i; reason "script"
 *                     (it threw), "cancelled", "closed", "navigated", "renderer", "lost" or
 *                     "too_large"
 *   RENDERER_GONE     {"wv": n, "reason": s, "exit_code": i}  the page's renderer process
 *                     ended; the window stays and can be given a page again
 *   CONSOLE           {"wv": n, "level": s, "message": s, "source": s, "line": i}  level
 *                     "info", "warning" or "error": the page's console and uncaught errors
 *   NAVIGATION_BLOCKED {"wv": n, "url": s, "kind": s}  the context's navigation policy
 *                     refused a page's navigation; kind "navigation", "redirect" or
 *                     "new_window" (wv is then the opener)
 *   RENDERER_UNRESPONSIVE {"wv": n}  the page's renderer has not answered for 3 s (a page
 *                     that never yields); a page the program gives next ends it
 *   RENDERER_RESPONSIVE {"wv": n}  it answers again
 *   MENU              {"wv": n, "id": s, "checked": b}  an item of the program's menu was
 *                     chosen in window n (0: a menu of no window); checked is its state
 *                     after the choice (false for an item that is not checkable)
 *   FILES_DROPPED     {"wv": n, "paths": [s], "x": i, "y": i}  files were dropped from
 *                     outside on a page of a trusted origin, at that point of the page */
#define VYN_EVENT_LOAD_STARTED 1
#define VYN_EVENT_LOAD_FINISHED 2
#define VYN_EVENT_URL_CHANGED 3
#define VYN_EVENT_TITLE_CHANGED 4
#define VYN_EVENT_MESSAGE 5
#define VYN_EVENT_MOVED 6
#define VYN_EVENT_RESIZED 7
#define VYN_EVENT_STATE_CHANGED 8
#define VYN_EVENT_CLOSE_REQUESTED 9
#define VYN_EVENT_CLOSED 10
#define VYN_EVENT_DIALOG_ANSWER 11
#define VYN_EVENT_MESSAGE_BOX_ANSWER 12
#define VYN_EVENT_CERTIFICATE_ERROR 13
#define VYN_EVENT_CALL 14
#define VYN_EVENT_EVENTS_LOST 15
#define VYN_EVENT_PAGE_DIALOG 16
#define VYN_EVENT_NEW_WINDOW 17
#define VYN_EVENT_DOWNLOAD 18
#define VYN_EVENT_PERMISSION 19
#define VYN_EVENT_SCRIPT_RESULT 20
#define VYN_EVENT_RENDERER_GONE 21
#define VYN_EVENT_CONSOLE 22
#define VYN_EVENT_NAVIGATION_BLOCKED 23
#define VYN_EVENT_RENDERER_UNRESPONSIVE 24
#define VYN_EVENT_RENDERER_RESPONSIVE 25
#define VYN_EVENT_MENU 26
#define VYN_EVENT_FILES_DROPPED 27

#ifdef __cplusplus
}
#endif

#endif /* VYNWEBVIEW_H */
