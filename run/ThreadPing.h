// The ping run: one run from its settings to its end, reported as events (RunPing).
#pragma once
#include <cstdint>
#include <string>

#include "run/RunEvents.h"
#include "run/RunStatistics.h"

class EngineIo;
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
