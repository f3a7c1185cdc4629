#include "cli/GiveUpRun.h"

#include "cli/CliSystem.h"
#include "engine/StopSignal.h"

#include <memory>
#include <mutex>
#include <thread>

namespace {

// Passes the run's events on until the run is given up; from then on drops them, so a
// resolver that returns late writes nothing after the end.
class GuardedListener final : public RunListener {
public:
    GuardedListener(RunListener& target, RunIdentity identity_, WallClock clock_)
        : inner(target), identity(identity_), clock(std::move(clock_))
    {
    }

    void BadHost(const BadHostEvent& event) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        resolved = true;
        if (!givenUp)
            inner.BadHost(event);
    }
    void Resolved(const ResolvedEvent& event) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        resolved = true;
        if (!givenUp)
            inner.Resolved(event);
    }
    void AddressStarted(const AddressStartedEvent& event) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!givenUp)
            inner.AddressStarted(event);
    }
    void RequestDone(const RequestEvent& event) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!givenUp)
            inner.RequestDone(event);
    }
    void StatisticsCounted(const AddressStatistics& statistics) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!givenUp)
            inner.StatisticsCounted(statistics);
    }
    void RoundTripsCounted(const AddressStatistics& statistics) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!givenUp)
            inner.RoundTripsCounted(statistics);
    }
    void FastestChanged(const FastestEvent& event) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!givenUp)
            inner.FastestChanged(event);
    }
    void RunEnded(const RunEndEvent& event) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!givenUp)
            inner.RunEnded(event);
    }

    // Gives the run up if it has not resolved yet: the end goes out now, as a stop's.
    bool GiveUpIfResolving()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (resolved)
            return false;
        givenUp = true;
        RunEndEvent end;
        end.runId = identity.runId;
        end.hostId = identity.hostId;
        end.wallUs = clock ? clock() : 0;
        end.end = RUN_CANCELLED;
        inner.RunEnded(end);
        return true;
    }

private:
    std::mutex mutex;
    RunListener& inner;  // not touched once given up: it may be gone
    const RunIdentity identity;
    const WallClock clock;
    bool resolved = false;
    bool givenUp = false;
};

// What the run's thread uses; it may outlive the caller when the run is given up.
struct RunState {
    RunState(RunAssembly& outer, const RunFunction& f)
        : guard(outer.Listeners(), outer.Identity(), outer.Clock()), assembly(outer.Parameters(), outer.Identity()),
          run(f)
    {
        assembly.SetWallClock(outer.Clock());
        assembly.Listen(guard);
    }
    GuardedListener guard;
    RunAssembly assembly;
    const RunFunction run;
    StopSignal done;  // set once the run has returned
};

}  // namespace

bool RunOrGiveUp(RunAssembly& assembly, StopSignal& stop, const RunFunction& run)
{
    auto state = std::make_shared<RunState>(assembly, run);
    if (state->done.Handle() == -1) {
        // No way to wait for two things: run here, as a stop during resolution then waits for it.
        run(assembly, stop);
        return false;
    }
    // A run given up goes on with this stop signal, which is set and outlives it until the
    // process ends (the caller ends it at once).
    std::thread worker([state, &stop] {
        state->run(state->assembly, stop);
        SetStopSignal(state->done);
    });
    if (WaitForEitherSignal(state->done, stop) == 1 && state->guard.GiveUpIfResolving()) {
        worker.detach();
        return true;
    }
    worker.join();
    return false;
}
