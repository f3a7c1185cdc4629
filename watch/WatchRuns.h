// One continuous run per watched host, side by side: each on its own thread with its own
// stop signal, its requests fed to the WatchBoard (and through it to the history). A run
// goes on until its host is removed or its settings change; a name that does not resolve
// is tried again after a pause. Stopping one host never waits for another, and a host
// whose resolver hangs holds up only its own thread.
#pragma once
#include "watch/HistoryStore.h"
#include "watch/WatchBoard.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "run/RunEvents.h"
#include "run/RunSamples.h"

class EngineIo;

namespace watch {

// The run's outcome as the history keeps it; a cancelled request has none.
std::optional<Outcome> WatchOutcomeOf(RequestOutcome outcome);

// The settings of a watched host's run: its interval, size and TTL, WATCH_TIMEOUT_MS, and a
// count that in practice never ends.
PingParameters WatchParameters(const WatchedHost& host);

class WatchRuns {
public:
    static constexpr int32_t WATCH_TIMEOUT_MS = 1000;
    static constexpr uint32_t RETRY_BAD_HOST_MS = 30'000;  // a name that did not resolve, again

    // `io` and `board` outlive this. `clock`: UTC microseconds (empty: the system clock).
    WatchRuns(WatchBoard& board, EngineIo& io, std::function<int64_t()> clock = {});
    // Stops every run and waits for them (a run stuck in its resolver is left to end alone).
    ~WatchRuns();
    WatchRuns(const WatchRuns&) = delete;
    WatchRuns& operator=(const WatchRuns&) = delete;

    // Runs exactly these hosts: new ones start, removed ones stop, a host whose interval,
    // size or TTL changed starts again; the others go on untouched.
    void SetHosts(const std::vector<WatchedHost>& hosts);
    // The hosts whose run is going.
    std::vector<std::string> Running() const;
    // The clock's time now.
    int64_t Now() const;

    // A record of the host's run from now on, for its round-trip graph (null for a host not
    // watched). The same record on every call while the host's run goes.
    std::shared_ptr<RunSamples> Record(const std::string& host);
    // The run keeps no record any more (its graph went): a record costs 16 bytes a request.
    void DropRecord(const std::string& host);

private:
    struct Run;
    void Stop(std::shared_ptr<Run> run);
    void Reap(bool waitForAll);

    WatchBoard& board;
    EngineIo& io;
    std::function<int64_t()> clock;
    mutable std::mutex lock;
    std::vector<std::shared_ptr<Run>> runs;
    std::vector<std::shared_ptr<Run>> stopping;  // stopped, their threads not yet joined
};

}  // namespace watch
