/*
 * Wraps the process id of a spawned child behind the ChildProcess interface, with two state flags
 * that start false.
 */
#pragma once

#include <sys/types.h>

#include "peer_process.h"

class PosixChildProcess : public ChildProcess {
  public:
    explicit PosixChildProcess(pid_t pid);
    bool alive() override;
    bool reap(int timeoutMs) override;
    bool end(int graceMs) override;
    long pid() const override { return pid_; }

  private:
    pid_t pid_;
    bool ended_ = false;
    bool reaped_ = false;
};
