// The stop signal: one process-wide manual-reset event. The interface thread sets and
// resets it; the worker only tests it or waits on it. Backed by an eventfd that is
// readable while the signal is set, so a wait can block on the socket and the stop at once.
#pragma once
#include <cstdint>
#include <string>

class EngineIo;

void ResetStopSignal();
void SetStopSignal();
bool IsStopRequested();

// 1 as soon as the signal is seen set, 0 once more than `duration` milliseconds of tick
// time have passed. Blocks on the signal in between; it does not poll.
int32_t WaitOrStop(uint32_t duration);
int32_t WaitOrStop(uint32_t duration, EngineIo& io);

// The descriptor that is readable while the signal is set. It lives until the process ends.
int StopSignalDescriptor();

// "%d_STOP" with the process id: the signal's identity, one per process.
std::string StopSignalName();
