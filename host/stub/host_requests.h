// The stand-in host's side of the host's own request channel (call_js on window 0): the
// same ops table as the real host, answered without a browser.
//
// An evaluation's script tells the stand-in what its outcome is:
//   "@stub answer CODE TEXT"  settles at once: 0 with TEXT as the value (JSON), -3 as a
//                             script error with message TEXT, -1 refuses the request as for
//                             a window that is not open, any other code settles as lost;
//   "@stub pending"           stays pending until cancelled, closed, navigated or its
//                             renderer is gone;
//   "@stub call NAME ARGS"    posts a CALL event (ARGS a JSON array) and settles with the
//                             page's answer, the run_js text "window.vyn.reply(ID, VALUE)"
//                             or "window.vyn.fail(ID, MESSAGE)";
//   anything else             settles at once with the script's text as a string value.
// A run_js text "@stub renderer-gone" reports the window's renderer as killed.
#pragma once

#include <map>
#include <string>

class ShmQueue;

class StubHostRequests {
  public:
    explicit StubHostRequests(ShmQueue& events) : events_(events) {}

    // The code and text that answer the request `text` (the call_js script).
    void handle(const std::string& text, int& code, std::string& answer);

    // What the window commands mean for pending evaluations.
    void windowClosed(int wv);
    void windowNavigated(int wv);
    void scriptRun(int wv, const std::string& js);

  private:
    struct Pending {
        int wv;
        int call;  // the page call it waits for; 0 for none
    };

    void evaluate(int wv, const std::string& js, int& code, std::string& answer);
    void settleWindow(int wv, const char* reason, const char* error);
    void succeed(int id, const std::string& valueJson);
    void fail(int id, const char* reason, const std::string& error);

    ShmQueue& events_;
    int lastId_ = 0;
    int lastCall_ = 0;
    std::string consoleLevel_ = "warning";
    std::map<int, Pending> pending_;
};
