// Many runs on one thread: each run goes as RunPing would take it on a thread of its own,
// and its listener gets the same events in the same order with the same contents. One wait
// (EngineIo::WaitAny) covers every answer still awaited, a heap orders the runs' deadlines
// and intervals, and every probe reads into one receive buffer. Name lookups go to a small
// pool of threads, so that a name server that never answers delays only its own host.
#pragma once
#include "run/RunEvents.h"

#include <cstddef>
#include <vector>

class EngineIo;
class StopSignal;

// One run of the loop: its settings, listener, identity and clock, as RunPing takes them.
struct LoopRun {
    PingParameters parameters;
    RunListener* listener = nullptr;
    RunIdentity identity;
    WallClock clock = SystemWallMicros;
};

struct LoopOptions {
    // Threads that resolve the hosts' names; 0 resolves each on the loop's thread, in turn,
    // before its run starts (the runs then go exactly as RunPing's, lookups included).
    size_t lookupThreads = 0;
};

// Runs every run to its end on the calling thread, all on `stop`. With lookup threads a
// stop while a host's name is still being looked up gives that run up: its listener gets
// RunEnded(RUN_CANCELLED) at once and nothing after it. True when a lookup was given up:
// its thread is left blocked in the resolver and uses `io`, so the caller must end the
// process without waiting for it (and without destroying `io`).
bool RunPingLoop(std::vector<LoopRun>& runs, EngineIo& io, StopSignal& stop, const LoopOptions& options = {});
