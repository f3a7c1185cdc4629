#include "run/ThreadPing.h"

#include "engine/EchoProbe.h"
#include "engine/EngineIo.h"
#include "engine/StopSignal.h"

#include <vector>

namespace {

constexpr uint32_t ADDRESS_PAUSE_MS = 500;
// Deliberate, not a missed stop: a plain sleep between an address's counts and its round-trip
// figures that Stop does not shorten; the figures still follow, and the stop is heeded after.
constexpr uint32_t STATISTICS_PAUSE_MS = 500;

template <class Event>
Event Stamped(RunIdentity identity)
{
    Event e;
    e.runId = identity.runId;
    e.hostId = identity.hostId;
    return e;
}

RequestEvent MakeRequestEvent(const EchoProbe& probe, int32_t result, int32_t addressIndex, int32_t number,
                              uint64_t runStartUs, RunIdentity identity)
{
    auto e = Stamped<RequestEvent>(identity);
    e.addressIndex = addressIndex;
    e.address = probe.targetText;
    e.number = number;
    e.bytes = probe.dataSize;
    e.outcome = OutcomeOf(result, probe.family, probe.replyType, probe.replyCode);
    e.status = probe.status;
    e.errorCode = probe.errorCode;
    if (probe.sentMicros != 0 && probe.sentMicros >= runStartUs)
        e.sentUs = int64_t(probe.sentMicros - runStartUs);
    if (result == RESULT_REPLY) {
        e.from = probe.replySource.text;
        e.icmpType = probe.replyType;
        e.icmpCode = probe.replyCode;
        e.ttl = probe.replyTtl;
        e.rttMs = probe.roundTripTime;
        e.rttUs = probe.roundTripMicros;
    }
    return e;
}

AddressStatistics MakeStatistics(const AddressFigures& f, int32_t addressIndex, const std::string& address,
                                 RunIdentity identity)
{
    auto a = Stamped<AddressStatistics>(identity);
    a.addressIndex = addressIndex;
    a.address = address;
    a.sent = f.sent;
    a.received = f.received;
    a.lost = f.lost;
    a.lossPercent = f.reportLossPercent;
    a.minMs = f.minMs;
    a.maxMs = f.maxMs;
    a.averageMs = f.averageMs;
    a.minUs = f.minUs;
    a.maxUs = f.maxUs;
    a.averageUs = int64_t(f.averageUs);
    a.mdevUs = int64_t(f.mdevUs);
    return a;
}

}  // namespace

void RunPing(const PingParameters& p, EngineIo& io, StopSignal& stop, RunListener& listener, RunIdentity identity)
{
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
            probe->sentMicros = 0;
            const int32_t result = SendEchoAndWait(*probe);
            const RequestEvent done = MakeRequestEvent(*probe, result, addressIndex, i, runStartUs, identity);
            statistics.Add(done.outcome, done.rttMs, done.rttUs);
            listener.RequestDone(done);
            if (result == RESULT_CANCELLED || result == RESULT_ERROR)
                break;
            if (WaitOrStop(uint32_t(p.interval), io, stop) != 0)
                break;
        }

        const AddressStatistics figures = MakeStatistics(statistics.Figures(), addressIndex, target.text, identity);
        listener.StatisticsCounted(figures);
        io.Sleep(STATISTICS_PAUSE_MS);
        if (figures.received != 0) {
            listener.RoundTripsCounted(figures);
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
        if (WaitOrStop(ADDRESS_PAUSE_MS, io, stop) != 0)
            break;
    }

    auto end = Stamped<RunEndEvent>(identity);
    end.end = IsStopRequested(stop) ? RUN_CANCELLED : RUN_FINISHED;
    listener.RunEnded(end);
    probe.reset();
}
