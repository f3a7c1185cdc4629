/*
 * Gathers a run's settings and listeners, then hands them to RunPing alone or to RunPingLoop with
 * others. Listeners must be added before the run starts to get its events from the first.
 */
#include "run/RunAssembly.h"

#include <atomic>

#include "run/PingLoop.h"
#include "run/ThreadPing.h"

RunIdentity NewRunIdentity(int32_t hostId)
{
    static std::atomic<uint64_t> lastRunId{0};
    return RunIdentity{lastRunId.fetch_add(1) + 1, hostId};
}

RunAssembly::RunAssembly(const PingParameters& parameters_, RunIdentity identity_)
    : parameters(parameters_), identity(identity_)
{
}

void RunAssembly::Report(ReportSink& sink)
{
    // Each writer has its own allocation, so its address holds when the vector grows.
    writers.push_back(std::make_unique<ReportWriter>(sink));
    listeners.Add(*writers.back());
}

void RunAssembly::Listen(RunListener& listener)
{
    listeners.Add(listener);
}

void RunAssembly::Run(EngineIo& io, StopSignal& stop)
{
    RunPing(parameters, io, stop, listeners, identity, clock);
}

bool RunTogether(const std::vector<RunAssembly*>& assemblies, EngineIo& io, StopSignal& stop, size_t lookupThreads)
{
    std::vector<LoopRun> runs;
    runs.reserve(assemblies.size());
    // Each LoopRun points at its assembly's own listener set, so the assemblies must live until
    // RunPingLoop returns.
    for (RunAssembly* assembly : assemblies)
        runs.push_back({assembly->Parameters(), &assembly->Listeners(), assembly->Identity(), assembly->Clock()});
    LoopOptions options;
    options.lookupThreads = lookupThreads;
    return RunPingLoop(runs, io, stop, options);
}
