// The protocol between the library and its host program, written out once for the library,
// both hosts and the tests: the command table, the queue numbers, the farewell code and the
// segment size.
#pragma once

#include <cstdint>

// One row per command: X(Name, function, code, waits, window)
//   Name      the command's constant, protocol::k<Name>
//   function  the C function that sends it, vyn_webview_<function>
//   code      its number on the command queue
//   waits     kWaits when the library waits for the host's result, kNoResult when not
//   window    kWindow when the host looks up the window named by the payload's "wv"
#define VYN_COMMAND_MAP(X)                              \
    X(Ping, valid, 1, kWaits, kNoWindow)                \
    X(Quit, cleanup, 2, kWaits, kNoWindow)              \
    X(NewContext, new_context, 3, kWaits, kNoWindow)    \
    X(Create, create, 4, kWaits, kNoWindow)             \
    X(Close, close, 5, kNoResult, kWindow)              \
    X(SetUrl, set_url, 6, kWaits, kWindow)              \
    X(SetHtml, set_html, 7, kWaits, kWindow)            \
    X(RunJs, run_js, 8, kWaits, kWindow)                \
    X(CallJs, call_js, 9, kWaits, kWindow)              \
    X(OpenDevtools, open_devtools, 10, kWaits, kWindow) \
    X(Move, move, 11, kWaits, kWindow)                  \
    X(Resize, resize, 12, kWaits, kWindow)              \
    X(Hide, hide, 13, kWaits, kWindow)                  \
    X(Show, show, 14, kWaits, kWindow)                  \
    X(Present, present, 15, kWaits, kWindow)            \
    X(Maximize, maximize, 16, kWaits, kWindow)          \
    X(Minimize, minimize, 17, kWaits, kWindow)          \
    X(ShowNormal, show_normal, 18, kWaits, kWindow)     \
    X(WindowState, window_state, 19, kWaits, kWindow)   \
    X(SetTitle, set_title, 20, kWaits, kWindow)         \
    X(ChooseDir, choose_dir, 21, kWaits, kWindow)       \
    X(FileOpen, file_open, 22, kWaits, kWindow)         \
    X(FileSave, file_save, 23, kWaits, kWindow)         \
    X(SetOuToken, set_ou_token, 24, kNoResult, kWindow) \
    X(MessageBox, message_box, 25, kWaits, kWindow)     \
    X(SetLogLevel, set_loglevel, 26, kWaits, kNoWindow) \
    X(Info, info, 27, kWaits, kNoWindow)

namespace protocol {

constexpr bool kWaits = true;
constexpr bool kNoResult = false;
constexpr bool kWindow = true;
constexpr bool kNoWindow = false;

enum CommandCode : int {
#define VYN_COMMAND_CODE(Name, function, code, waits, window) k##Name = code,
    VYN_COMMAND_MAP(VYN_COMMAND_CODE)
#undef VYN_COMMAND_CODE
};

struct CommandInfo {
    int code;
    const char* function;
    bool waits;
    bool window;
};

constexpr CommandInfo kCommands[] = {
#define VYN_COMMAND_INFO(Name, function, code, waits, window) \
    {code, "vyn_webview_" #function, waits, window},
    VYN_COMMAND_MAP(VYN_COMMAND_INFO)
#undef VYN_COMMAND_INFO
};

// The row of a command code; null for a code no row has.
constexpr const CommandInfo* findCommand(int code) {
    for (const CommandInfo& command : kCommands) {
        if (command.code == code) {
            return &command;
        }
    }
    return nullptr;
}

constexpr bool isCommand(int code) {
    return findCommand(code) != nullptr;
}
// The host answers the command with a result the library waits for.
constexpr bool commandWaits(int code) {
    return isCommand(code) && findCommand(code)->waits;
}
// The command acts on the window its payload names.
constexpr bool commandHasWindow(int code) {
    return isCommand(code) && findCommand(code)->window;
}

// The queues, by their slot numbers in the segment.
constexpr int kCommandQueue = 1;
constexpr int kResultQueue = 2;
constexpr int kEventQueue = 3;

// The host's last result, the answer to Quit: nothing follows it.
constexpr int kFarewell = 36379;

// Usable bytes of the segment the library creates.
constexpr uint64_t kSegmentSize = 10485760;

}  // namespace protocol
