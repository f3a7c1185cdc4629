/*
 * Pings many hosts at once from the calling thread, each host a small state machine that moves on
 * when its request is answered, its wait runs out or the stop is raised. A resolved host goes
 * through its addresses one after another, and for each through send, answer, interval and
 * statistics, with results going to its run's listener on the calling thread. One socket wait,
 * bounded by the nearest entry of a timer heap, serves every host between turns. Names are looked
 * up by worker threads, or one by one before the main waiting starts. The stop signal and the
 * receive buffer are shared by the hosts.
 */
#include "run/PingLoop.h"

#include "engine/EchoProbe.h"
#include "engine/EngineIo.h"
#include "engine/StopSignal.h"
#include "run/PingSteps.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <deque>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <utility>

namespace {

// The lookups of the runs' names, on threads of their own. Shared with those threads: a
// thread left in the resolver when the loop gives up keeps it alive.
struct LookupPool {
    explicit LookupPool(EngineIo& engineIo) : io(engineIo) {}

    EngineIo& io;
    std::mutex mutex;
    std::condition_variable work;
    // The number with each name is the host's position in the loop's list and comes back with the
    // result, so lookups may finish in any order.
    std::deque<std::pair<size_t, std::string>> todo;
    std::vector<std::pair<size_t, ResolveResult>> done;
    StopSignal wake;  // set when `done` got something
    bool closing = false;

    void Serve()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            // Closing alone does not end a worker: it leaves only when the list is empty too, so
            // names still queued are looked up first.
            work.wait(lock, [this] { return closing || !todo.empty(); });
            if (todo.empty())
                return;
            const std::pair<size_t, std::string> next = todo.front();
            todo.pop_front();
            // The lookup can block for long, so it runs unlocked: other workers can take names and
            // the loop can collect results meanwhile.
            lock.unlock();
            ResolveResult result = ResolveHost(io, next.second);
            lock.lock();
            done.emplace_back(next.first, std::move(result));
            // Set while the mutex is held, as the loop also resets it under the mutex before
            // taking the results. A result stored after that reset therefore sets the signal again
            // and is not missed.
            SetStopSignal(wake);
        }
    }
};

// The usual round is READY, AWAIT, INTERVAL and READY again, until the address has had its counts.
// Then come PAUSE and BETWEEN where these are configured, and READY for the next address. A name
// that does not resolve goes from LOOKUP straight to DONE.
enum class Step {
    LOOKUP,    // the name is being looked up
    READY,     // the next request goes out at the next turn
    AWAIT,     // a request's answer is awaited
    INTERVAL,  // the wait after a request (WaitOrStop)
    PAUSE,     // the plain pause after an address's counts
    BETWEEN,   // the wait between two addresses (WaitOrStop)
    DONE,
};

// The state of one run between turns. It holds a reference to the caller's LoopRun, so the vector
// of runs must neither be resized nor go away while the loop lives.
struct Host {
    explicit Host(LoopRun& loopRun) : run(loopRun), stamp{loopRun.identity, loopRun.clock} {}

    LoopRun& run;
    const EventStamp stamp;
    Step step = Step::LOOKUP;
    std::vector<NetAddress> addresses;
    size_t index = 0;     // the address being pinged
    int32_t request = 0;  // its request number
    EchoProbePtr probe;
    EchoExchange exchange;
    StatisticsCalculator statistics{false};
    AddressStatistics figures;
    uint64_t runStartUs = 0;
    bool found = false;
    int32_t bestAverage = 0;
    uint32_t waitStart = 0;  // INTERVAL, BETWEEN, PAUSE: the tick the wait began
    uint32_t waitMs = 0;
    uint64_t timerGeneration = 0;  // a heap entry of another generation is stale
};

// A heap entry is never searched for or removed early. Raising the host's generation makes it
// stale, and Turn drops it when it comes to the top. The comparison is by tick, so with
// std::greater the earliest entry is on top.
struct Timer {
    uint64_t tick;  // of the loop's 64-bit tick count
    size_t host;
    uint64_t generation;
    bool operator>(const Timer& other) const { return tick > other.tick; }
};

// The methods name a host by its position in the list. Those that finish a step start the next one
// themselves, so after a call such as Complete or TestWait the host may already be in another
// step, or DONE with its probe gone.
class Loop {
public:
    Loop(std::vector<LoopRun>& runs, EngineIo& engineIo, StopSignal& stopSignal, const LoopOptions& options)
        : io(engineIo), stop(stopSignal), receiveBuffer(new uint8_t[PROBE_RECEIVE_CAPACITY]())
    {
        hosts.reserve(runs.size());
        for (LoopRun& run : runs)
            hosts.push_back(std::make_unique<Host>(run));
        // The starting point for Now, which adds up differences from here; the 64-bit count thus
        // begins at 0, whatever the system's tick is.
        lastTick = io.TickCount();
        if (options.lookupThreads != 0 && !hosts.empty())
            pool = std::make_shared<LookupPool>(io);
        // Without a signal to wake the loop the names are looked up here, in turn.
        if (pool != nullptr && pool->wake.Handle() == -1)
            pool.reset();
        if (pool != nullptr) {
            for (size_t i = 0; i < hosts.size(); ++i)
                pool->todo.emplace_back(i, hosts[i]->run.parameters.host);
            // No more threads than names: 8 allowed threads and 3 hosts make 3 workers. The list
            // was filled before the first thread starts, so that needed no lock.
            const size_t threads = std::min(options.lookupThreads, hosts.size());
            for (size_t t = 0; t < threads; ++t) {
                std::shared_ptr<LookupPool> shared = pool;
                workers.emplace_back([shared] { shared->Serve(); });
            }
            pending = hosts.size();
        }
    }

    ~Loop()
    {
        if (pool == nullptr)
            return;
        {
            const std::lock_guard<std::mutex> lock(pool->mutex);
            // Changed under the mutex, or a worker that has just tested the condition but does not
            // sleep yet could miss the notification and wait for good.
            pool->closing = true;
        }
        pool->work.notify_all();
        for (std::thread& worker : workers) {
            // After a give-up a worker may still sit in the resolver, and joining it would hold
            // the caller until that returns. Otherwise every result has been taken, so the workers
            // have no names left and end promptly.
            if (givenUp)
                worker.detach();
            else
                worker.join();
        }
    }

    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    bool Run()
    {
        live = hosts.size();
        // Without workers each lookup blocks the loop. The turn after each one lets hosts already
        // resolved send before the next name is looked up.
        if (pool == nullptr) {
            for (size_t i = 0; i < hosts.size(); ++i) {
                const ResolveResult resolved = ResolveHost(io, hosts[i]->run.parameters.host);
                Resolved(i, resolved);
                Turn();
            }
        }
        while (live != 0)
            WaitOnce();
        return givenUp;
    }

private:
    // The 64-bit count of the io's ticks, from its 32-bit one.
    uint64_t Now()
    {
        const uint32_t tick = io.TickCount();
        // The unsigned difference stays right when the 32-bit tick wraps: from 4294967290 to 4 it
        // is 10. It needs a reading at least once per wrap, which the bounded waits of WaitOnce
        // provide.
        baseTick += uint32_t(tick - lastTick);
        lastTick = tick;
        return baseTick;
    }

    void Schedule(size_t i, uint32_t untilTick)
    {
        Host& h = *hosts[i];
        ++h.timerGeneration;
        // Now must come first, since it also updates lastTick: the distance below is then measured
        // from the same reading as the 64-bit time it is added to.
        const uint64_t now = Now();
        const uint32_t ahead = untilTick - lastTick;
        // A tick already passed (or more than 2^31 behind) is due now.
        const uint64_t at = ahead > ENGINE_MAX_WAIT_MS ? now : now + ahead;
        timers.push({at, i, h.timerGeneration});
    }

    void Unschedule(Host& h) { ++h.timerGeneration; }

    void Await(size_t i)
    {
        Host& h = *hosts[i];
        h.step = Step::AWAIT;
        awaiting.push_back(i);
        ScheduleAnswer(i);
    }

    // The answer's deadline; a timeout of 2^31 ticks or more is waited out in steps, as
    // RunPing's wait does.
    void ScheduleAnswer(size_t i)
    {
        Host& h = *hosts[i];
        const uint32_t elapsed = io.TickCount() - h.exchange.sendTime;
        // One tick beyond the timeout: with a timeout of 1000 and nothing elapsed, the timer is
        // set 1001 ticks after the send.
        const uint32_t step = ClampWaitMs(uint64_t(h.probe->timeout) - elapsed + 1);
        Schedule(i, h.exchange.sendTime + elapsed + step);
    }

    void Resolved(size_t i, const ResolveResult& resolved)
    {
        Host& h = *hosts[i];
        if (resolved.addresses.empty()) {
            auto bad = Stamped<BadHostEvent>(h.stamp);
            bad.host = h.run.parameters.host;
            h.run.listener->BadHost(bad);
            auto end = Stamped<RunEndEvent>(h.stamp);
            end.end = RUN_BAD_HOST;
            h.run.listener->RunEnded(end);
            Finished(h);
            return;
        }
        auto list = Stamped<ResolvedEvent>(h.stamp);
        for (const NetAddress& address : resolved.addresses)
            list.addresses.push_back(address.text);
        h.run.listener->Resolved(list);
        h.addresses = resolved.addresses;
        h.runStartUs = io.MonotonicMicros();
        // One probe serves the whole run, made for the family of the first address; StartAddress
        // only gives it a new target. Its buffer belongs to the loop and is shared with the other
        // hosts' probes.
        h.probe = CreateEchoProbe(io, stop, h.addresses.front().family, receiveBuffer.get(), &receiveUsed);
        h.index = 0;
        StartAddress(i);
    }

    void StartAddress(size_t i)
    {
        Host& h = *hosts[i];
        const PingParameters& p = h.run.parameters;
        const NetAddress& target = h.addresses[h.index];
        SetProbeTarget(*h.probe, target, target.text, p.ttl, p.bytes, uint32_t(p.timeout), p.dontFragment);
        auto started = Stamped<AddressStartedEvent>(h.stamp);
        started.addressIndex = int32_t(h.index);
        started.address = target.text;
        started.bytes = p.bytes;
        started.ttl = p.ttl;
        started.sentTtl = h.probe->sentTtl;
        started.ttlReplaced = h.probe->ttlReplaced;
        h.run.listener->AddressStarted(started);
        // Started afresh, so that each address is counted and averaged by itself.
        h.statistics = StatisticsCalculator(false);
        h.request = 0;
        // With a count of zero or less nothing is sent, yet the address still gets its statistics
        // event.
        if (p.count > 0)
            MakeReady(i);
        else
            AddressDone(i);
    }

    // The next request goes out at the next turn, after the other hosts had theirs.
    void MakeReady(size_t i)
    {
        hosts[i]->step = Step::READY;
        ready.push_back(i);
    }

    void Send(size_t i)
    {
        Host& h = *hosts[i];
        h.probe->sentMicros = 0;
        const int32_t result = SendEcho(*h.probe, h.exchange);
        if (result == RESULT_PENDING)
            Await(i);
        else
            Complete(i, result);
    }

    // Ends the current request and chooses what follows. The host must already be out of the
    // awaiting list, so callers use Leave or clear the list first; the request's timer is made
    // stale here.
    void Complete(size_t i, int32_t outcome)
    {
        Host& h = *hosts[i];
        Unschedule(h);
        const PingParameters& p = h.run.parameters;
        const int32_t result = FinishEcho(*h.probe, outcome);
        const RequestEvent done =
            MakeRequestEvent(*h.probe, result, int32_t(h.index), h.request, h.runStartUs, h.stamp);
        h.statistics.Add(done.outcome, done.rttMs, done.rttUs);
        h.run.listener->RequestDone(done);
        // A cancelled or failed request ends the address early. After the last request (number 3
        // of a count of 4, as they start at 0) the interval is skipped unless intervalAfterLast is
        // set; then NextRequest finds the count reached once the interval is over.
        if (result == RESULT_CANCELLED || result == RESULT_ERROR ||
            (h.request + 1 == p.count && !p.pauses.intervalAfterLast)) {
            AddressDone(i);
            return;
        }
        // No wait follows here, so the stop has to be tested now. Where a zero interval does wait
        // for the tick, the ordinary wait below takes it and lasts until the tick has moved on by
        // one.
        if (p.interval == 0 && !p.pauses.zeroIntervalWaitsForTick) {
            if (IsStopRequested(stop))
                AddressDone(i);
            else
                NextRequest(i);
            return;
        }
        StartWait(i, Step::INTERVAL, uint32_t(p.interval));
    }

    void NextRequest(size_t i)
    {
        Host& h = *hosts[i];
        if (++h.request < h.run.parameters.count)
            MakeReady(i);
        else
            AddressDone(i);
    }

    // WaitOrStop's wait, its first test made at once.
    void StartWait(size_t i, Step step, uint32_t ms)
    {
        Host& h = *hosts[i];
        // Set before the test, because WaitEnded decides by the step what follows, and the test
        // may end the wait at once.
        h.step = step;
        h.waitStart = io.TickCount();
        h.waitMs = ms;
        if (!TestWait(i))
            Schedule(i, h.waitStart + ms + 1);
    }

    // WaitOrStop's test: false while the wait goes on.
    bool TestWait(size_t i)
    {
        Host& h = *hosts[i];
        // Strictly more than the wait: 1000 ms begun at tick 5000 end at 6001, which is why the
        // timers are set one tick beyond. Elapsed time is tested before the stop, so a wait that
        // is already over counts as over even when the stop is raised.
        if (io.TickCount() - h.waitStart > h.waitMs) {
            WaitEnded(i, false);
            return true;
        }
        if (IsStopRequested(stop)) {
            WaitEnded(i, true);
            return true;
        }
        return false;
    }

    void WaitEnded(size_t i, bool stopped)
    {
        Host& h = *hosts[i];
        Unschedule(h);
        // A stop during an interval still goes through AddressDone, so the requests made so far
        // get their statistics. Between two addresses those are already out, and the run ends
        // directly.
        if (h.step == Step::INTERVAL) {
            if (stopped)
                AddressDone(i);
            else
                NextRequest(i);
        } else if (stopped) {
            End(i);
        } else {
            // There is a next address: AfterPause starts this wait only when the current one is
            // not the last.
            ++h.index;
            StartAddress(i);
        }
    }

    void AddressDone(size_t i)
    {
        Host& h = *hosts[i];
        const NetAddress& target = h.addresses[h.index];
        h.figures = MakeStatistics(h.statistics.Figures(), int32_t(h.index), target.text, h.stamp);
        h.run.listener->StatisticsCounted(h.figures);
        // A plain pause that the stop does not shorten, as RunPing's sleep.
        const uint32_t pause = h.run.parameters.pauses.statisticsMs;
        if (pause != 0) {
            h.step = Step::PAUSE;
            h.waitStart = io.TickCount();
            h.waitMs = pause;
            // No extra tick here, as Turn tests this pause with "at least": 500 ms begun at tick
            // 2000 are over at 2500.
            Schedule(i, h.waitStart + pause);
            return;
        }
        AfterPause(i);
    }

    void AfterPause(size_t i)
    {
        Host& h = *hosts[i];
        Unschedule(h);
        const AddressStatistics& figures = h.figures;
        if (figures.received != 0) {
            h.run.listener->RoundTripsCounted(figures);
            // Only a strictly lower average replaces the best. Averages of 20, 15 and 15 ms report
            // the first and second address, not the third.
            if (!h.found || figures.averageMs < h.bestAverage) {
                h.found = true;
                h.bestAverage = figures.averageMs;
                auto fastest = Stamped<FastestEvent>(h.stamp);
                fastest.addressIndex = int32_t(h.index);
                fastest.address = h.addresses[h.index].text;
                h.run.listener->FastestChanged(fastest);
            }
        }
        // Tested after the pause and the events above, so a stopped run still reports the address
        // it was at before it ends.
        if (IsStopRequested(stop) || h.index + 1 == h.addresses.size()) {
            End(i);
            return;
        }
        const uint32_t between = h.run.parameters.pauses.betweenAddressesMs;
        if (between != 0) {
            StartWait(i, Step::BETWEEN, between);
            return;
        }
        ++h.index;
        StartAddress(i);
    }

    void End(size_t i)
    {
        Host& h = *hosts[i];
        auto end = Stamped<RunEndEvent>(h.stamp);
        if (IsStopRequested(stop)) {
            // The stop that came at the run's deadline or later is the deadline's.
            const int64_t deadline = h.run.parameters.deadlineUs;
            // The deadline is compared with the monotonic clock, and 0 means none. With a deadline
            // of 5000000, a stop handled at 5000200 is RUN_DEADLINE and one handled at 4900000 is
            // RUN_CANCELLED.
            end.end = deadline != 0 && io.MonotonicMicros() >= uint64_t(deadline) ? RUN_DEADLINE : RUN_CANCELLED;
        } else {
            end.end = RUN_FINISHED;
        }
        h.run.listener->RunEnded(end);
        h.probe.reset();
        Finished(h);
    }

    void Finished(Host& h)
    {
        Unschedule(h);
        h.step = Step::DONE;
        --live;
    }

    // Sends what is ready and ends the waits that are due; a host's next request goes out
    // at the next turn, so that none keeps the others waiting.
    void Turn()
    {
        std::vector<size_t> now;
        // Taking the list away first keeps hosts made ready during this turn for the next one.
        // Otherwise a host whose requests complete at once could send its whole count in this
        // loop.
        now.swap(ready);
        for (const size_t i : now) {
            if (hosts[i]->step == Step::READY)
                Send(i);
        }
        while (!timers.empty() && timers.top().tick <= Now()) {
            const Timer due = timers.top();
            timers.pop();
            Host& h = *hosts[due.host];
            // The host has moved on or set a newer timer since this entry was made.
            if (due.generation != h.timerGeneration)
                continue;
            switch (h.step) {
            case Step::AWAIT:
                // A timer can fire before the timeout when a very long one is waited out in steps;
                // then the next step is scheduled.
                if (EchoTimedOut(*h.probe, h.exchange, io.TickCount()) != RESULT_PENDING) {
                    Leave(due.host);
                    Complete(due.host, RESULT_TIMED_OUT);
                } else {
                    ScheduleAnswer(due.host);
                }
                break;
            case Step::INTERVAL:
            case Step::BETWEEN:
                if (!TestWait(due.host))
                    Schedule(due.host, h.waitStart + h.waitMs + 1);
                break;
            case Step::PAUSE:
                if (io.TickCount() - h.waitStart >= h.waitMs)
                    AfterPause(due.host);
                else
                    Schedule(due.host, h.waitStart + h.waitMs);
                break;
            default:
                break;
            }
        }
    }

    void Leave(size_t i)
    {
        for (size_t k = 0; k < awaiting.size(); ++k) {
            if (awaiting[k] == i) {
                // The last entry fills the gap, so the order changes. Whoever goes through the
                // awaiting hosts while completing them needs a copy of the list.
                awaiting[k] = awaiting.back();
                awaiting.pop_back();
                return;
            }
        }
    }

    void TakeLookups()
    {
        std::vector<std::pair<size_t, ResolveResult>> results;
        {
            const std::lock_guard<std::mutex> lock(pool->mutex);
            ResetStopSignal(pool->wake);
            // Only the swap is done under the lock. The results are handled after it, so listeners
            // and the first address's setup do not hold up the workers.
            results.swap(pool->done);
        }
        for (const auto& entry : results) {
            if (hosts[entry.first]->step != Step::LOOKUP)
                continue;  // given up
            --pending;
            Resolved(entry.first, entry.second);
        }
    }

    void GiveUpLookups()
    {
        for (auto& host : hosts) {
            Host& h = *host;
            if (h.step != Step::LOOKUP)
                continue;
            // Tells the destructor to detach the workers, and the caller through Run's result that
            // lookups were abandoned. A result that was ready but not yet taken is dropped as
            // well.
            givenUp = true;
            --pending;
            auto end = Stamped<RunEndEvent>(h.stamp);
            end.end = RUN_CANCELLED;
            h.run.listener->RunEnded(end);
            Finished(h);
        }
    }

    void WaitOnce()
    {
        Turn();
        if (live == 0)
            return;
        if (pool != nullptr && pending != 0) {
            TakeLookups();
            // A second turn, so that hosts just resolved send their first request before the loop
            // waits.
            Turn();
            if (live == 0)
                return;
        }
        const uint64_t now = Now();
        // The longest wait, used when no timer is set. A ready host makes it no wait at all, and a
        // timer 250 ticks ahead makes it 250. A stale timer may be on top; it only wakes the loop
        // early, and the next turn drops it.
        uint32_t untilTick = lastTick + ENGINE_MAX_WAIT_MS;
        if (!ready.empty())
            untilTick = lastTick;
        else if (!timers.empty())
            untilTick = timers.top().tick <= now ? lastTick : lastTick + ClampWaitMs(timers.top().tick - now);
        const bool stopped = IsStopRequested(stop);
        if (stopped && awaiting.empty()) {
            // Only plain pauses (or given-up lookups) are left: they are not cut short.
            if (pool != nullptr && pending != 0)
                GiveUpLookups();
            StopAll();
            if (live != 0 && ready.empty() && untilTick != lastTick)
                io.Sleep(untilTick - lastTick);
            return;
        }
        sockets.clear();
        for (const size_t i : awaiting)
            sockets.push_back(hosts[i]->probe->socket);
        int error = 0;
        const WaitOutcome outcome = io.WaitAny(sockets, stop, pool != nullptr && pending != 0 ? &pool->wake : nullptr,
                                               untilTick, readable, error);
        switch (outcome) {
        case WAIT_READABLE: {
            // Read once for the whole batch, so that the time spent on the first answers is not
            // added to the round trips of the later ones.
            const uint32_t tick = io.TickCount();
            const uint64_t micros = io.MonotonicMicros();
            // The positions in `readable` follow the order of `sockets`, built from this list.
            // Leave reorders the list as hosts complete, so the positions are looked up in a copy.
            const std::vector<size_t> waiting = awaiting;
            for (const size_t position : readable) {
                const size_t i = waiting[position];
                Host& h = *hosts[i];
                if (h.step != Step::AWAIT)
                    continue;
                int32_t result = TakeEchoAnswer(*h.probe, h.exchange, tick, micros);
                // What arrived did not settle the request, so it stays awaited unless its time has
                // run out meanwhile.
                if (result == RESULT_PENDING)
                    result = EchoTimedOut(*h.probe, h.exchange, io.TickCount());
                if (result != RESULT_PENDING) {
                    Leave(i);
                    Complete(i, result);
                }
            }
            break;
        }
        case WAIT_STOP:
            if (pool != nullptr && pending != 0)
                GiveUpLookups();
            StopAll();
            break;
        case WAIT_FAILED: {
            // The error belongs to the wait as a whole, so every awaited request is completed with
            // it.
            const std::vector<size_t> waiting = awaiting;
            awaiting.clear();
            for (const size_t i : waiting)
                Complete(i, EchoWaitFailed(*hosts[i]->probe, error));
            // A failed wait must not turn into a busy loop.
            if (waiting.empty())
                io.Sleep(1);
            break;
        }
        case WAIT_TIMEOUT:
            break;
        }
    }

    // The stop as each host's own wait would see it.
    void StopAll()
    {
        // Requests in flight are cancelled first, then the interval and between-address waits are
        // tested. Hosts in PAUSE are left to their timers, and hosts in LOOKUP are the business of
        // GiveUpLookups.
        const std::vector<size_t> waiting = awaiting;
        awaiting.clear();
        for (const size_t i : waiting)
            Complete(i, EchoCancelled(*hosts[i]->probe));
        for (size_t i = 0; i < hosts.size(); ++i) {
            const Step step = hosts[i]->step;
            if (step == Step::INTERVAL || step == Step::BETWEEN)
                TestWait(i);
        }
    }

    EngineIo& io;
    StopSignal& stop;
    // Declared ahead of the hosts, so it is destroyed after them: their probes hold plain pointers
    // to it and to receiveUsed.
    std::unique_ptr<uint8_t[]> receiveBuffer;  // every probe's, zero at first
    size_t receiveUsed = 0;
    std::vector<std::unique_ptr<Host>> hosts;
    size_t live = 0;
    size_t pending = 0;  // lookups not yet taken
    std::vector<size_t> ready;
    std::vector<size_t> awaiting;
    std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> timers;
    uint32_t lastTick = 0;
    uint64_t baseTick = 0;
    std::vector<SocketHandle> sockets;
    std::vector<size_t> readable;
    std::shared_ptr<LookupPool> pool;
    std::vector<std::thread> workers;
    bool givenUp = false;
};

}  // namespace

// Returns once every run has had its RunEnded. True means that lookups were given up: detached
// threads may still be in the resolver and use `io`, which must then outlive them.
bool RunPingLoop(std::vector<LoopRun>& runs, EngineIo& io, StopSignal& stop, const LoopOptions& options)
{
    Loop loop(runs, io, stop, options);
    return loop.Run();
}
