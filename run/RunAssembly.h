// The one way every program and test builds a run: its settings and identity, the report
// writer over the front end's sink, the further listeners, then RunPing on a network and a
// stop signal of the caller's. Several assemblies may run at once, each on its own thread
// with its own stop signal.
#pragma once
#include "run/ReportLine.h"
#include "run/ReportWriter.h"
#include "run/RunEvents.h"

#include <memory>
#include <vector>

class EngineIo;
class StopSignal;

// A run identifier not given before in this process (from 1), with the host's position.
RunIdentity NewRunIdentity(int32_t hostId = 0);

class RunAssembly {
public:
    explicit RunAssembly(const PingParameters& parameters, RunIdentity identity = NewRunIdentity());
    RunAssembly(const RunAssembly&) = delete;
    RunAssembly& operator=(const RunAssembly&) = delete;

    // The report lines go to `sink` (through a ReportWriter, before the listeners added later).
    void Report(ReportSink& sink);
    // Receives every event after those added before it.
    void Listen(RunListener& listener);

    const PingParameters& Parameters() const { return parameters; }
    // The time of day stamped on every event: the system's unless a test sets its own.
    void SetWallClock(WallClock wallClock) { clock = std::move(wallClock); }
    const WallClock& Clock() const { return clock; }
    RunIdentity Identity() const { return identity; }
    // The writer and every listener, in the order they were added.
    RunListener& Listeners() { return listeners; }

    // The run on the calling thread (see RunPing).
    void Run(EngineIo& io, StopSignal& stop);

private:
    PingParameters parameters;
    RunIdentity identity;
    WallClock clock = SystemWallMicros;
    std::vector<std::unique_ptr<ReportWriter>> writers;
    RunListenerSet listeners;
};

// Several assembled runs together on the calling thread, all on `stop` (see RunPingLoop):
// every listener gets what Run would give it. With `lookupThreads` the names are looked up
// beside the loop; true when a lookup was given up at a stop (the caller must then end
// the process without waiting for it).
bool RunTogether(const std::vector<RunAssembly*>& assemblies, EngineIo& io, StopSignal& stop, size_t lookupThreads = 0);
