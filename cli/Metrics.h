// The run's counts for Prometheus: per host and address, what was sent, what came back
// and how long it took, rendered in the Prometheus text exposition format (version 0.0.4).
// The registry is plain data behind a lock; the listener feeds it from the run's events.
#pragma once
#include "run/RequestOutcome.h"
#include "run/RunEvents.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// The histogram's upper bounds in microseconds: a LAN's half millisecond up to an
// intercontinental path's worst seconds. +Inf follows them.
constexpr int64_t RTT_BUCKETS_US[] = {500,   1000,   2500,   5000,   10000,   25000,
                                      50000, 100000, 250000, 500000, 1000000, 2500000};
constexpr size_t RTT_BUCKET_COUNT = sizeof RTT_BUCKETS_US / sizeof RTT_BUCKETS_US[0];

// A label value as the text format writes it: backslash, double quote and line feed
// escaped; bytes that are not UTF-8 become U+FFFD, so that a scrape never fails on a name.
std::string PrometheusLabelValue(const std::string& text);

class MetricsRegistry {
public:
    // The address is known before its first request: its series start at zero.
    void AddAddress(const std::string& host, const std::string& address);
    // One counted request; `rttUs` is used for echo replies only.
    void RecordRequest(const std::string& host, const std::string& address, RequestOutcome outcome, int64_t rttUs);
    // Every series, grouped by metric with its HELP and TYPE lines. Takes a copy under the
    // lock and formats without it, so that a scrape never holds up the runs.
    std::string Render() const;

private:
    struct Series {
        std::string labels;  // host="…",address="…"
        int64_t requests = 0;
        int64_t outcomes[OUTCOME_CANCELLED] = {};    // by RequestOutcome; a stopped request is not counted
        int64_t buckets[RTT_BUCKET_COUNT + 1] = {};  // not cumulative; the last is above every bound
        int64_t rttSumUs = 0;
        int64_t lastRttUs = -1;  // -1: no echo reply yet
        bool up = false;         // the last request had an echo reply
    };
    Series& SeriesOf(const std::string& host, const std::string& address);

    mutable std::mutex lock;
    std::vector<Series> series;                     // in the order they appeared
    std::unordered_map<std::string, size_t> index;  // host NUL address -> position in `series`
};

// Feeds a registry from one run's events: one listener for each host's run, made with
// the host's name for its labels.
class MetricsListener final : public RunListener {
public:
    MetricsListener(MetricsRegistry& registry, std::string host);

    void Resolved(const ResolvedEvent& event) override;
    void RequestDone(const RequestEvent& event) override;

private:
    MetricsRegistry& registry;
    std::string host;
};
