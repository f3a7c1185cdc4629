// A dialog that a ping run drives: its controls and its running flag (0 idle, 1 running).
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/ControlOps.h"

class RunDialog : public ControlOps {
public:
    // The worker's last step of returning to idle: one store of 0 into the flag. Virtual so
    // that the run control can keep a finishing, already-stopped worker from touching a newer run.
    virtual void ClearRunningFlag() { running.store(0); }

    std::atomic<int32_t> running{0};
};
