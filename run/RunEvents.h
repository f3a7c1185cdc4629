// What a ping run reports while it goes: structured events, in the order they happen,
// to one listener (or several through RunListenerSet). The report writer turns them into
// the classic report lines; the command line and the graph are further listeners.
// Listeners are called on the worker's thread and may block (the end message does).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The settings of one run, read once when it starts.
struct PingParameters {
    bool dontFragment = false;
    int32_t ttl = 0;
    int32_t bytes = 0;
    int32_t count = 0;
    int32_t timeout = 0;   // ms
    int32_t interval = 0;  // ms
    std::string host;      // trimmed, narrow (UTF-8)
};

// How an answered request is shown; the ICMP type and code are kept beside it.
enum ReplyKind : int32_t {
    REPLY_ECHO = 0,                // echo reply (ICMP 0, ICMPv6 129)
    REPLY_UNREACHABLE = 1,         // destination unreachable (ICMP 3, ICMPv6 1)
    REPLY_TTL_EXPIRED = 2,         // time exceeded in transit (ICMP 11/0, ICMPv6 3/0)
    REPLY_REASSEMBLY_EXPIRED = 3,  // fragment reassembly time exceeded (ICMP 11/1, ICMPv6 3/1)
    REPLY_OTHER = 4,               // accepted, counted, but the report has no line for it
};

// One request's outcome. `result` is the probe's ProbeResult (RESULT_REPLY,
// RESULT_TIMED_OUT, RESULT_NEEDS_FRAGMENT, RESULT_ERROR, RESULT_CANCELLED). A cancelled
// request is not counted and the report shows no line for it.
struct RequestEvent {
    int32_t addressIndex = 0;  // position of the target in the resolved list
    std::string address;       // the target's text
    int32_t number = 0;        // the request's number within its address, from 0
    int32_t bytes = 0;         // the run's data size
    int32_t result = 0;
    // RESULT_REPLY
    ReplyKind kind = REPLY_ECHO;
    std::string from;  // display text of the answer's source (may differ from the target)
    int32_t icmpType = 0;
    int32_t icmpCode = 0;
    int32_t ttl = 0;    // TTL (hop limit) of the answer
    int32_t rttMs = 0;  // whole milliseconds of the tick counter, as the report shows
    int64_t rttUs = 0;  // microseconds as measured
    // RESULT_ERROR
    int32_t status = 0;      // ProbeStatus
    uint32_t errorCode = 0;  // the system's error code
    // When the request was sent: microseconds since the run started (0 when it never left).
    int64_t sentUs = 0;
};

// One address's figures once its requests are done. The millisecond figures are the
// report's (sums of whole milliseconds, truncated average); the microsecond ones are
// measured and are 0 when nothing was received.
struct AddressStatistics {
    int32_t addressIndex = 0;
    std::string address;
    int32_t sent = 0;
    int32_t received = 0;
    int32_t lost = 0;
    int32_t lossPercent = 0;
    int32_t minMs = 0;
    int32_t maxMs = 0;
    int32_t averageMs = 0;
    int64_t minUs = 0;
    int64_t averageUs = 0;
    int64_t maxUs = 0;
    int64_t mdevUs = 0;  // mean deviation of the round trips
};

enum RunEnd : int32_t {
    RUN_FINISHED = 0,   // every address visited
    RUN_CANCELLED = 1,  // the stop signal ended it
    RUN_BAD_HOST = 2,   // the host did not resolve; nothing was sent
};

class RunListener {
public:
    virtual ~RunListener() = default;
    // The host did not resolve. RunEnded(RUN_BAD_HOST) follows.
    virtual void BadHost(const std::string& host) { (void)host; }
    // Every address of the host, in the resolver's order, before any request.
    virtual void Resolved(const std::vector<std::string>& addresses) { (void)addresses; }
    // The probe is aimed at the next address.
    virtual void AddressStarted(int32_t addressIndex, const std::string& address, int32_t bytes)
    {
        (void)addressIndex, (void)address, (void)bytes;
    }
    virtual void RequestDone(const RequestEvent& event) { (void)event; }
    // The address's counts, just before the fixed pause that follows them.
    virtual void StatisticsCounted(const AddressStatistics& statistics) { (void)statistics; }
    // After that pause, when something was received: the round-trip figures.
    virtual void RoundTripsCounted(const AddressStatistics& statistics) { (void)statistics; }
    // This address now has the lowest average of the run.
    virtual void FastestChanged(const std::string& address) { (void)address; }
    // The last event of every run. RUN_FINISHED: the writer shows its end message here,
    // and the run waits until it returns.
    virtual void RunEnded(RunEnd end) { (void)end; }
};

// Hands every event to each listener in turn, in the order they were added.
class RunListenerSet final : public RunListener {
public:
    void Add(RunListener& listener) { listeners.push_back(&listener); }
    void BadHost(const std::string& host) override;
    void Resolved(const std::vector<std::string>& addresses) override;
    void AddressStarted(int32_t addressIndex, const std::string& address, int32_t bytes) override;
    void RequestDone(const RequestEvent& event) override;
    void StatisticsCounted(const AddressStatistics& statistics) override;
    void RoundTripsCounted(const AddressStatistics& statistics) override;
    void FastestChanged(const std::string& address) override;
    void RunEnded(RunEnd end) override;

private:
    std::vector<RunListener*> listeners;
};
