// The stand-in host's side of the host's own request channel (call_js on window 0): the
// same ops table as the real host, answered without a browser.
#pragma once

#include <string>

class ShmQueue;

class StubHostRequests {
  public:
    explicit StubHostRequests(ShmQueue& events) : events_(events) {}

    // The code and text that answer the request `text` (the call_js script).
    void handle(const std::string& text, int& code, std::string& answer);

  private:
    ShmQueue& events_;
};
