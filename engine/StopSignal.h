// The stop signal: a manual-reset event through which the interface thread asks a worker
// to stop. The interface thread sets and resets it; the worker only tests it or waits on
// it (together with its socket, through EngineIo::Wait). Once set it stays set until reset.
#pragma once
#include <cstdint>

class EngineIo;

// One signal. The handle is the platform's: an eventfd on Linux that is readable exactly
// while the signal is set (a Windows backend keeps its event's HANDLE here). Made by the
// platform's implementation; not copyable, so a wait never holds a stale copy.
class StopSignal {
public:
    StopSignal();  // not set; handle -1 when the system refused one (then never set)
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    intptr_t Handle() const { return handle; }

private:
    intptr_t handle;
};

// The one process-wide signal that the window's dialog drives; each other run has its own.
// Made on first use; its handle lives until the process ends, so a stop once set cannot be
// lost.
StopSignal& ProcessStopSignal();

void ResetStopSignal(StopSignal& stop);
void SetStopSignal(StopSignal& stop);  // setting it twice changes nothing
bool IsStopRequested(StopSignal& stop);

// 1 as soon as the signal is seen set, 0 once more than `duration` milliseconds of tick
// time have passed. Blocks on the signal until the tick boundary itself; it does not poll.
int32_t WaitOrStop(uint32_t duration, EngineIo& io, StopSignal& stop);
