/*
 * Resolves a host and probes its addresses in turn through one reused probe, passing each step to
 * the listener as a stamped event. For each address, a result goes from SendEchoAndWait through
 * MakeRequestEvent into the calculator, whose figures are reported once the requests are over and
 * then compared for the fastest address. After resolution the loops leave by break, not return, so
 * control still reaches the single RunEnded and the probe's release.
 */
#include "run/ThreadPing.h"

#include "run/PingSteps.h"

#include "engine/EchoProbe.h"
#include "engine/EngineIo.h"
#include "engine/StopSignal.h"

#include <vector>

void RunPing(const PingParameters& p, EngineIo& io, StopSignal& stop, RunListener& listener, RunIdentity runIdentity,
             const WallClock& clock)
{
    const EventStamp identity{runIdentity, clock};
    const ResolveResult resolved = ResolveHost(io, p.host);
    if (resolved.addresses.empty()) {
        auto bad = Stamped<BadHostEvent>(identity);
        bad.host = p.host;
        listener.BadHost(bad);
        auto end = Stamped<RunEndEvent>(identity);
        end.end = RUN_BAD_HOST;
        listener.RunEnded(end);
        return;
    }
    auto list = Stamped<ResolvedEvent>(identity);
    for (const NetAddress& address : resolved.addresses)
        list.addresses.push_back(address.text);
    listener.Resolved(list);

    const uint64_t runStartUs = io.MonotonicMicros();
    // The resolver gives one family: IPv4, or IPv6 when the host has no IPv4 address.
    EchoProbePtr probe = CreateEchoProbe(io, stop, resolved.addresses.front().family);
    // While found is false, bestAverage holds no measurement; compared as it stands, its 0 would
    // keep a first average of 12 ms from being taken.
    bool found = false;
    int32_t bestAverage = 0;
    for (size_t index = 0; index < resolved.addresses.size(); ++index) {
        const NetAddress& target = resolved.addresses[index];
        const int32_t addressIndex = int32_t(index);
        SetProbeTarget(*probe, target, target.text, p.ttl, p.bytes, uint32_t(p.timeout), p.dontFragment);
        auto started = Stamped<AddressStartedEvent>(identity);
        started.addressIndex = addressIndex;
        started.address = target.text;
        started.bytes = p.bytes;
        started.ttl = p.ttl;
        started.sentTtl = probe->sentTtl;
        started.ttlReplaced = probe->ttlReplaced;
        listener.AddressStarted(started);
        // The report's figures only: the percentile is the graph's.
        StatisticsCalculator statistics(false);
        for (int32_t i = 0; i < p.count; ++i) {
            // The probe is reused, so without this the next request would start with the previous
            // one's value still in it.
            probe->sentMicros = 0;
            const int32_t result = SendEchoAndWait(*probe);
            const RequestEvent done = MakeRequestEvent(*probe, result, addressIndex, i, runStartUs, identity);
            statistics.Add(done.outcome, done.rttMs, done.rttUs);
            listener.RequestDone(done);
            // Tested after Add and RequestDone, so a cancelled or failed request is still handed
            // to both. An error ends this address's requests only; the next address is still tried
            // unless a stop was requested.
            if (result == RESULT_CANCELLED || result == RESULT_ERROR)
                break;
            if (i + 1 == p.count && !p.pauses.intervalAfterLast)
                break;
            // This branch skips the wait, and with it the wait's stop test, so the stop is tested
            // here.
            if (p.interval == 0 && !p.pauses.zeroIntervalWaitsForTick) {
                if (IsStopRequested(stop))
                    break;
            } else if (WaitOrStop(uint32_t(p.interval), io, stop) != 0) {
                break;
            }
        }

        const AddressStatistics figures = MakeStatistics(statistics.Figures(), addressIndex, target.text, identity);
        listener.StatisticsCounted(figures);
        // Deliberate, not a missed stop: a plain sleep between an address's counts and its
        // round-trip figures that Stop does not shorten; the figures still follow, and the stop
        // is heeded after.
        if (p.pauses.statisticsMs != 0)
            io.Sleep(p.pauses.statisticsMs);
        if (figures.received != 0) {
            listener.RoundTripsCounted(figures);
            // The strict comparison keeps the earlier address on a tie: averages of 12, 12 and 9
            // ms report the first and the third.
            if (!found || figures.averageMs < bestAverage) {
                found = true;
                bestAverage = figures.averageMs;
                auto fastest = Stamped<FastestEvent>(identity);
                fastest.addressIndex = addressIndex;
                fastest.address = target.text;
                listener.FastestChanged(fastest);
            }
        }
        if (IsStopRequested(stop) || index + 1 == resolved.addresses.size())
            break;
        if (p.pauses.betweenAddressesMs != 0 && WaitOrStop(p.pauses.betweenAddressesMs, io, stop) != 0)
            break;
    }

    auto end = Stamped<RunEndEvent>(identity);
    if (IsStopRequested(stop)) {
        // The stop that came at the run's deadline or later is the deadline's.
        const bool late = p.deadlineUs != 0 && io.MonotonicMicros() >= uint64_t(p.deadlineUs);
        // With deadlineUs at 5000000, a clock reading of 5000000 gives RUN_DEADLINE and 4999999
        // gives RUN_CANCELLED; a deadlineUs of 0 means there is none.
        end.end = late ? RUN_DEADLINE : RUN_CANCELLED;
    } else {
        end.end = RUN_FINISHED;
    }
    listener.RunEnded(end);
    probe.reset();
}
