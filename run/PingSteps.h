// What RunPing and the loop of many runs (PingLoop) both stamp on their events: one
// definition, so that both give every listener the same contents.
#pragma once
#include "engine/EchoProbe.h"
#include "run/RunEvents.h"
#include "run/RunStatistics.h"

#include <string>

// The run's identity and clock, stamped on every event it sends.
struct EventStamp {
    RunIdentity identity;
    // Held by reference, so the clock object must outlive the stamp; the identity beside it is a
    // copy.
    const WallClock& clock;
};

template <class Event>
inline Event Stamped(const EventStamp& stamp)
{
    Event e;
    e.runId = stamp.identity.runId;
    e.hostId = stamp.identity.hostId;
    // The clock is read anew for each event, and an unset one gives 0 instead of being called.
    e.wallUs = stamp.clock ? stamp.clock() : 0;
    return e;
}

inline RequestEvent MakeRequestEvent(const EchoProbe& probe, int32_t result, int32_t addressIndex, int32_t number,
                                     uint64_t runStartUs, const EventStamp& identity)
{
    auto e = Stamped<RequestEvent>(identity);
    e.addressIndex = addressIndex;
    e.address = probe.targetText;
    e.number = number;
    e.bytes = probe.dataSize;
    e.outcome = OutcomeOf(result, probe.family, probe.replyType, probe.replyCode);
    e.status = probe.status;
    e.errorCode = probe.errorCode;
    // Both times are unsigned, so a send time before the run's start would wrap to a huge number;
    // then, or when it is 0, sentUs keeps its default. A start of 5000000 and a send at 5000250
    // give 250.
    if (probe.sentMicros != 0 && probe.sentMicros >= runStartUs)
        e.sentUs = int64_t(probe.sentMicros - runStartUs);
    // RESULT_REPLY covers unreachable and expired answers too, not just echo replies. For other
    // results these fields keep their defaults.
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

inline AddressStatistics MakeStatistics(const AddressFigures& f, int32_t addressIndex, const std::string& address,
                                        const EventStamp& identity)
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
    // The cast cuts any fraction toward zero: 1234.9 becomes 1234.
    a.averageUs = int64_t(f.averageUs);
    a.mdevUs = int64_t(f.mdevUs);
    return a;
}
