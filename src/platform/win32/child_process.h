// The host program as the Win32 launch started it, watched through its process handle.
#pragma once

#include <windows.h>

#include "peer_process.h"
#include "unique_handle.h"

class Win32ChildProcess : public ChildProcess {
  public:
    Win32ChildProcess(HANDLE process, DWORD pid);
    // A host not seen to end keeps its handle in the process, so the next run can wait for
    // it before it makes the same named objects again.
    ~Win32ChildProcess() override;
    bool alive() override;
    // Waits up to timeoutMs; once the process has ended its handle is closed.
    bool reap(int timeoutMs) override;
    // There is no polite request to a process here: it gets graceMs to end by itself.
    bool end(int graceMs) override;
    long pid() const override { return static_cast<long>(pid_); }
    void* waitHandle() override { return process_.get(); }

  private:
    UniqueHandle process_;
    DWORD pid_;
};
