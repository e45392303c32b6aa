// Thread cancellation around the library's calls, where the platform has it. A call holds
// cancellation off for its whole run (CancelHold), so that a thread is never ended halfway
// through a change of shared state or with a lock it cannot give back; the one place where
// it may be ended is a CancelWindow, opened around a wait that can be abandoned cleanly.
#pragma once

// Holds cancellation of the calling thread off while it lives. Holds nest; a strict hold
// keeps every window inside it shut.
class CancelHold {
  public:
    explicit CancelHold(bool strict = false);
    ~CancelHold();
    CancelHold(const CancelHold&) = delete;
    CancelHold& operator=(const CancelHold&) = delete;

  private:
    int previous_;
    bool previousStrict_;
};

// Inside a hold that is not strict, gives the thread back the cancellation state it had
// before its outermost hold for as long as the window lives; elsewhere does nothing.
class CancelWindow {
  public:
    CancelWindow();
    ~CancelWindow();
    CancelWindow(const CancelWindow&) = delete;
    CancelWindow& operator=(const CancelWindow&) = delete;

  private:
    int previous_;
    bool open_;
};
