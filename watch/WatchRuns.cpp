/*
 * Matches the running threads to a host list: unchanged hosts keep their run, others are started
 * or stopped. Each run repeats engine runs on its thread and, as their listener, passes requests
 * to the board and to a record if one was asked for. A stopped run waits in a second list until
 * its thread has finished and can be joined. The object's lock guards the two lists and each run's
 * own lock guards its event state; where both are held, the list lock is taken first.
 */
#include "watch/WatchRuns.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "engine/EngineIo.h"
#include "engine/StopSignal.h"
#include "run/RunAssembly.h"

namespace watch {
namespace {

struct OutcomePair {
    RequestOutcome run;
    Outcome kept;
};
// An outcome without a row here has no counterpart: the lookup returns nothing and RequestDone
// then keeps the request from the board.
const OutcomePair OUTCOMES[] = {
    {OUTCOME_REPLY, Outcome::REPLY},
    {OUTCOME_UNREACHABLE, Outcome::UNREACHABLE},
    {OUTCOME_TTL_EXPIRED, Outcome::TTL_EXPIRED},
    {OUTCOME_REASSEMBLY_EXPIRED, Outcome::REASSEMBLY_EXPIRED},
    {OUTCOME_OTHER_ANSWER, Outcome::OTHER_ANSWER},
    {OUTCOME_TIMEOUT, Outcome::TIMEOUT},
    {OUTCOME_NEEDS_FRAGMENT, Outcome::NEEDS_FRAGMENT},
    {OUTCOME_ERROR, Outcome::FAILED},
};

int64_t SystemClockUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// How long the destructor waits for runs to see their stop before it leaves them.
constexpr auto STOP_GRACE = std::chrono::seconds(3);

}  // namespace

std::optional<Outcome> WatchOutcomeOf(RequestOutcome outcome)
{
    for (const OutcomePair& pair : OUTCOMES)
        if (pair.run == outcome)
            return pair.kept;
    return std::nullopt;
}

PingParameters WatchParameters(const WatchedHost& host)
{
    PingParameters p;
    p.host = host.host;
    p.interval = std::max(0, host.intervalMs);
    p.bytes = host.bytes;
    p.ttl = host.ttl;
    p.timeout = WatchRuns::WATCH_TIMEOUT_MS;
    // At one request a millisecond this lasts 24 days; the run then starts again.
    p.count = INT32_MAX;
    return p;
}

// One host's run: its thread, its stop signal and the listener that feeds the board.
struct WatchRuns::Run final : public RunListener {
    Run(WatchedHost host, WatchBoard& watchBoard, std::function<int64_t()> watchClock)
        : settings(std::move(host)), board(&watchBoard), clock(std::move(watchClock))
    {
    }

    // Holds the lock through the board call, as RequestDone does, so Retire cannot return while
    // the board is in use. The flag tells Body to take the long pause.
    void BadHost(const BadHostEvent& event) override
    {
        std::lock_guard<std::mutex> hold(lock);
        unresolved = true;
        if (board)
            board->Unresolved(settings.host, clock());
        if (record)
            record->BadHost(event);
    }
    void Resolved(const ResolvedEvent& event) override
    {
        std::lock_guard<std::mutex> hold(lock);
        unresolved = false;
        // Request times are built on this: a start of 5,000,000 and an event sent at 20,000 give
        // 5,020,000, so a wall clock set during the run does not reorder them.
        startUs = clock();
        resolved = event;
        // This address belonged to the previous run; a record joining now must not receive it.
        started.reset();
        if (record)
            record->Resolved(event);
    }
    void AddressStarted(const AddressStartedEvent& event) override
    {
        std::lock_guard<std::mutex> hold(lock);
        started = event;
        if (record)
            record->AddressStarted(event);
    }
    void RequestDone(const RequestEvent& event) override
    {
        std::optional<Outcome> outcome = WatchOutcomeOf(event.outcome);
        std::lock_guard<std::mutex> hold(lock);
        if (record)
            record->RequestDone(event);
        if (!outcome || !board)
            return;
        WatchRequest request;
        // The run's own clock places the request; the wall clock only where the run began.
        request.timeUs = event.sentUs != 0 ? startUs + event.sentUs : clock();
        request.address = event.address;
        request.outcome = *outcome;
        // Without an answer the field stays empty, so the event's number is not taken for a round
        // trip.
        if (IsAnswer(event.outcome))
            request.rttUs = event.rttUs;
        board->Request(settings.host, request);
    }

    std::shared_ptr<RunSamples> Record()
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!record) {
            record = std::make_shared<RunSamples>();
            // Joined mid-run: the run's addresses and the one it probes come first.
            if (resolved) {
                record->Resolved(*resolved);
                if (started)
                    record->AddressStarted(*started);
            }
        }
        return record;
    }

    // Gives up only the run's share: a caller still holding the record keeps it, but it gets no
    // more events, and the next Record call starts a new one.
    void DropRecord()
    {
        std::lock_guard<std::mutex> hold(lock);
        record.reset();
    }

    // From now on the run reaches nothing of the board's.
    void Retire()
    {
        // Waits for an event in progress to leave the board; later ones find the null pointer.
        // This lets the board go away even if a detached thread lives on.
        std::lock_guard<std::mutex> hold(lock);
        board = nullptr;
    }

    void Body(EngineIo& engine)
    {
        while (!IsStopRequested(stop)) {
            RunAssembly assembly(WatchParameters(settings), NewRunIdentity(0));
            assembly.Listen(*this);
            assembly.Run(engine, stop);
            bool bad = false;
            {
                std::lock_guard<std::mutex> hold(lock);
                bad = unresolved;
            }
            // A failed send ends a run: the next one waits a little, as a bad name waits long.
            const uint32_t pause = bad ? RETRY_BAD_HOST_MS : uint32_t(std::max(settings.intervalMs, 1000));
            // Intervals of 100 and 5000 ms give pauses of 1000 and 5000 ms, a bad name 30,000. A
            // non-zero wait result also ends the loop.
            if (IsStopRequested(stop) || WaitOrStop(pause, engine, stop) != 0)
                break;
        }
        done.store(true);
    }

    // Constant for the run's life, so other threads can read and compare it without the run's
    // lock.
    const WatchedHost settings;
    StopSignal stop;
    std::thread thread;
    std::atomic<bool> done{false};

private:
    std::mutex lock;
    WatchBoard* board;
    std::function<int64_t()> clock;
    bool unresolved = false;
    int64_t startUs = 0;
    std::optional<ResolvedEvent> resolved;
    std::optional<AddressStartedEvent> started;
    std::shared_ptr<RunSamples> record;
};

WatchRuns::WatchRuns(WatchBoard& watchBoard, EngineIo& engineIo, std::function<int64_t()> watchClock)
    : board(watchBoard), io(engineIo), clock(watchClock ? std::move(watchClock) : SystemClockUs)
{
}

WatchRuns::~WatchRuns()
{
    std::vector<std::shared_ptr<Run>> all;
    {
        std::lock_guard<std::mutex> hold(lock);
        all = std::move(runs);
        runs.clear();
    }
    // Every run is signalled before Reap waits, so they wind down side by side within one grace
    // period. The list was taken out first because Stop needs the same lock.
    for (auto& run : all)
        Stop(run);
    Reap(true);
}

int64_t WatchRuns::Now() const
{
    return clock();
}

void WatchRuns::Stop(std::shared_ptr<Run> run)
{
    // Cut off from the board before the signal, so what the run reports while stopping does not
    // change the figures.
    run->Retire();
    SetStopSignal(run->stop);
    std::lock_guard<std::mutex> hold(lock);
    stopping.push_back(std::move(run));
}

void WatchRuns::Reap(bool waitForAll)
{
    std::vector<std::shared_ptr<Run>> ending;
    {
        std::lock_guard<std::mutex> hold(lock);
        ending = std::move(stopping);
        stopping.clear();
    }
    // One deadline serves the whole list: if the first run uses up the three seconds, the rest are
    // only checked for being done.
    const auto deadline = std::chrono::steady_clock::now() + STOP_GRACE;
    std::vector<std::shared_ptr<Run>> left;
    for (auto& run : ending) {
        while (waitForAll && !run->done.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // A thread must be joined or detached before its run is destroyed, or the process
        // terminates. When not waiting, a run still busy goes back on the list for the next call.
        if (run->done.load()) {
            run->thread.join();
        } else if (waitForAll) {
            // Stuck in the resolver: it ends by itself, touching only its own state and the
            // system's network (which lives as long as the process).
            run->thread.detach();
        } else {
            left.push_back(std::move(run));
        }
    }
    std::lock_guard<std::mutex> hold(lock);
    for (auto& run : left)
        stopping.push_back(std::move(run));
}

void WatchRuns::SetHosts(const std::vector<WatchedHost>& hosts)
{
    std::vector<std::shared_ptr<Run>> previous;
    {
        std::lock_guard<std::mutex> hold(lock);
        previous = std::move(runs);
        runs.clear();
    }
    std::vector<std::shared_ptr<Run>> next;
    for (const WatchedHost& host : hosts) {
        // Runs moved to the new list leave null pointers in the previous one, hence the null
        // check.
        auto same = [&](const std::shared_ptr<Run>& run) { return run && run->settings.host == host.host; };
        if (std::any_of(next.begin(), next.end(), same))
            continue;
        auto kept = std::find_if(previous.begin(), previous.end(), same);
        // Only what the engine run uses is compared; alert thresholds are applied in the board and
        // need no restart.
        if (kept != previous.end() && (*kept)->settings.intervalMs == host.intervalMs &&
            (*kept)->settings.bytes == host.bytes && (*kept)->settings.ttl == host.ttl) {
            next.push_back(std::move(*kept));
            continue;
        }
        auto run = std::make_shared<Run>(host, board, clock);
        Run* body = run.get();
        EngineIo* network = &io;
        // The thread holds its run: a run left to end alone keeps its state.
        run->thread = std::thread([body, network, hold = run] { (void)hold, body->Body(*network); });
        next.push_back(std::move(run));
    }
    // What is left here was removed or changed; a changed host's new thread has already started.
    for (auto& run : previous)
        if (run)
            Stop(std::move(run));
    {
        std::lock_guard<std::mutex> hold(lock);
        runs = std::move(next);
    }
    Reap(false);
}

std::vector<std::string> WatchRuns::Running() const
{
    std::lock_guard<std::mutex> hold(lock);
    std::vector<std::string> hosts;
    for (const auto& run : runs)
        hosts.push_back(run->settings.host);
    return hosts;
}

std::shared_ptr<RunSamples> WatchRuns::Record(const std::string& host)
{
    std::shared_ptr<Run> run;
    {
        std::lock_guard<std::mutex> hold(lock);
        for (const auto& candidate : runs)
            if (candidate->settings.host == host)
                run = candidate;
    }
    // Called outside the list lock, so a run busy in the board does not block the list; the shared
    // pointer keeps the run alive if SetHosts drops it meanwhile.
    return run ? run->Record() : nullptr;
}

void WatchRuns::DropRecord(const std::string& host)
{
    std::lock_guard<std::mutex> hold(lock);
    for (const auto& run : runs)
        if (run->settings.host == host)
            run->DropRecord();
}

}  // namespace watch
