// What a ping run reports while it goes: structured events, in the order they happen,
// to one listener (or several through RunListenerSet). The report writer turns them into
// report lines; the command line's JSON, the graph's record and the exit status are further
// listeners. Listeners are called on the run's thread and may block (the end message does).
// Several runs may go at once: every event names its run and its host.
#pragma once
#include "run/RequestOutcome.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The waits of a run that belong to no request: the window's pace (a reader follows the
// report as it grows) by default; the command line sets them to zero and ends as soon as
// its last answer or timeout is in.
struct RunPauses {
    bool intervalAfterLast = true;  // the interval also follows an address's last request
    uint32_t statisticsMs = 500;    // between an address's counts and its round-trip figures
    uint32_t betweenAddressesMs = 500;
    // Interval 0 still waits for the next millisecond tick, as the window always has; without
    // it the next request goes as soon as the last one is answered.
    bool zeroIntervalWaitsForTick = true;
};

// The settings of one run, read once when it starts.
struct PingParameters {
    bool dontFragment = false;
    int32_t ttl = 0;
    int32_t bytes = 0;
    int32_t count = 0;
    int32_t timeout = 0;   // ms
    int32_t interval = 0;  // ms
    std::string host;      // trimmed, narrow (UTF-8)
    RunPauses pauses;
    // When the run's time is up, on the EngineIo's monotonic clock (µs): a stop seen from then
    // on ends the run as RUN_DEADLINE. 0: no deadline (the window's runs).
    int64_t deadlineUs = 0;
};

// The time of day in microseconds since the epoch (UTC), for the events' time stamps.
// The system's clock in the programs; tests give a fixed one.
using WallClock = std::function<int64_t()>;
int64_t SystemWallMicros();

// Which run an event belongs to: the run's identifier, unique in the process, and the
// position of its host among the hosts the program was given (0 for a single host).
struct RunIdentity {
    uint64_t runId = 0;
    int32_t hostId = 0;
};

// Every event starts with the identity of its run and the time of day it happened.
struct RunEvent {
    uint64_t runId = 0;
    int32_t hostId = 0;
    int64_t wallUs = 0;  // microseconds since the epoch, from the run's WallClock
};

// The host did not resolve. RunEnded(RUN_BAD_HOST) follows.
struct BadHostEvent : RunEvent {
    std::string host;
};

// Every address of the host, in the resolver's order, before any request.
struct ResolvedEvent : RunEvent {
    std::vector<std::string> addresses;
};

// The probe is aimed at the next address.
struct AddressStartedEvent : RunEvent {
    int32_t addressIndex = 0;
    std::string address;
    int32_t bytes = 0;
    int32_t ttl = 0;           // as asked
    int32_t sentTtl = 0;       // what the requests carry
    bool ttlReplaced = false;  // the asked TTL cannot be sent here; sentTtl is the system's default
};

// One request's outcome. A cancelled request is not counted and the report shows no line for it.
struct RequestEvent : RunEvent {
    int32_t addressIndex = 0;  // position of the target in the resolved list
    std::string address;       // the target's text
    int32_t number = 0;        // the request's number within its address, from 0
    int32_t bytes = 0;         // the run's data size
    RequestOutcome outcome = OUTCOME_REPLY;
    // Answers (IsAnswer)
    std::string from;  // display text of the answer's source (may differ from the target)
    int32_t icmpType = 0;
    int32_t icmpCode = 0;
    int32_t ttl = 0;    // TTL (hop limit) of the answer
    int32_t rttMs = 0;  // whole milliseconds of the tick counter, as the report shows
    int64_t rttUs = 0;  // microseconds as measured
    // OUTCOME_ERROR
    int32_t status = 0;      // the probe's ProbeStatus
    uint32_t errorCode = 0;  // the system's error code
    // When the request was sent: microseconds since the run started (0 when it never left).
    int64_t sentUs = 0;
};

// One address's figures once its requests are done, from the run's StatisticsCalculator.
// The millisecond figures are the report's (sums of whole milliseconds, truncated
// average); the microsecond ones are measured and are 0 when nothing was received.
struct AddressStatistics : RunEvent {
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

// This address now has the lowest average of the run.
struct FastestEvent : RunEvent {
    int32_t addressIndex = 0;
    std::string address;
};

enum RunEnd : int32_t {
    RUN_FINISHED = 0,   // every address visited
    RUN_CANCELLED = 1,  // the stop signal ended it
    RUN_BAD_HOST = 2,   // the host did not resolve; nothing was sent
    RUN_DEADLINE = 3,   // the stop signal ended it because the run's time was up (the command line's -w)
};

// The last event of every run.
struct RunEndEvent : RunEvent {
    RunEnd end = RUN_FINISHED;
};

class RunListener {
public:
    virtual ~RunListener() = default;
    virtual void BadHost(const BadHostEvent& event) { (void)event; }
    virtual void Resolved(const ResolvedEvent& event) { (void)event; }
    virtual void AddressStarted(const AddressStartedEvent& event) { (void)event; }
    virtual void RequestDone(const RequestEvent& event) { (void)event; }
    // The address's counts, just before the fixed pause that follows them.
    virtual void StatisticsCounted(const AddressStatistics& statistics) { (void)statistics; }
    // After that pause, when something was received: the round-trip figures.
    virtual void RoundTripsCounted(const AddressStatistics& statistics) { (void)statistics; }
    virtual void FastestChanged(const FastestEvent& event) { (void)event; }
    // RUN_FINISHED: the window shows its end message here, and the run waits until it returns.
    virtual void RunEnded(const RunEndEvent& event) { (void)event; }
};

// Hands every event to each listener in turn, in the order they were added.
class RunListenerSet final : public RunListener {
public:
    void Add(RunListener& listener) { listeners.push_back(&listener); }
    void BadHost(const BadHostEvent& event) override;
    void Resolved(const ResolvedEvent& event) override;
    void AddressStarted(const AddressStartedEvent& event) override;
    void RequestDone(const RequestEvent& event) override;
    void StatisticsCounted(const AddressStatistics& statistics) override;
    void RoundTripsCounted(const AddressStatistics& statistics) override;
    void FastestChanged(const FastestEvent& event) override;
    void RunEnded(const RunEndEvent& event) override;

private:
    std::vector<RunListener*> listeners;
};
