// The ping run: one run from its settings to its end, reported as events (RunPing).
#pragma once
#include <cstdint>
#include <string>

#include "run/RunEvents.h"
#include "run/RunStatistics.h"

class EngineIo;
class RunDialog;
class StopSignal;

// The whole run on the calling thread: resolve, list, probe every address in the
// resolver's order, count, pick the fastest address, end. It only emits events to
// `listener` (see RunEvents.h for their order), each with `identity` and the time of
// `clock`; it knows no dialog and no text. Timing: `interval` ms (unsigned) after every
// request that was not cancelled or failed (after an address's last one only with
// `pauses.intervalAfterLast`; interval 0 up to the next tick unless
// `pauses.zeroIntervalWaitsForTick` is off), a plain `pauses.statisticsMs` between StatisticsCounted and
// RoundTripsCounted, `pauses.betweenAddressesMs` (cut short by the stop) between two
// addresses (500 ms each by default, the window's pace). The stop is tested by the probe,
// by those waits, after each address and at the end; RUN_DEADLINE when it was seen at or
// after `deadlineUs`, RUN_CANCELLED when seen before, RUN_FINISHED otherwise, RUN_BAD_HOST
// (after BadHost) when the host did not resolve. The probe's socket is closed before
// RunPing returns, after RunEnded.
void RunPing(const PingParameters& parameters, EngineIo& io, StopSignal& stop, RunListener& listener,
             RunIdentity identity = {}, const WallClock& clock = SystemWallMicros);

// The block whose address is the old worker's only argument (see PingThreadProc).
struct PingThreadContext {
    const void* dialogWindow = nullptr;  // the dialog's window; the worker does not use it
    RunDialog* dialog = nullptr;
    EngineIo* io = nullptr;  // the system's when null; tests put a scripted network here
};

// A run on the calling thread over a dialog, on the process's stop signal: reads the
// settings from the dialog, runs the assembly with the window's report on it, then returns
// the dialog to idle (running flag 0, the six inputs enabled, caption "Ping"). Returns 0.
// Only tests call it; the window runs through its run control.
uint32_t PingThreadProc(PingThreadContext* context);

// Display text of a reply's source address: "a.b.c.d", or "[host]:service" when the
// service is not "0". POSIX only: the run itself shows NetAddress texts.
#ifndef _WIN32
struct sockaddr_storage;
std::string PrintAddress(const sockaddr_storage& source);
#endif
