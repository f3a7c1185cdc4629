// When a watched host changes its state. Getting worse is reported at once; getting better
// only once it has held for a while, so a flapping host gives few changes:
//  - down: `downAfter` requests in a row without an echo reply;
//  - degraded: over the last minute (once it holds `MINIMUM_REQUESTS` requests), loss at or
//    above `degradedLossPercent`, or an average round trip at or above `degradedAverageUs`;
//  - up: an echo reply, and neither of the above.
// From down or degraded, a better state is taken only after it held for `RECOVER_AFTER_US`
// without a break, and degraded ends only clear of its thresholds (loss below the threshold
// minus `LOSS_MARGIN_PERCENT`, the average below `AVERAGE_MARGIN` of its threshold). So a
// host changes at most twice in `RECOVER_AFTER_US` plus `downAfter` requests, however it
// flaps, and every change is one event.
#pragma once
#include "watch/WatchTypes.h"

#include <cstdint>
#include <optional>
#include <string>

namespace watch {

// The thresholds a host is judged by; the defaults hold for every host without its own.
struct AlertThresholds {
    int32_t downAfter = 3;                // requests in a row without an echo reply
    double degradedLossPercent = 20;      // over the last minute
    int64_t degradedAverageUs = 200'000;  // over the last minute
    bool operator==(const AlertThresholds& other) const
    {
        return downAfter == other.downAfter && degradedLossPercent == other.degradedLossPercent &&
               degradedAverageUs == other.degradedAverageUs;
    }
};

// One request's view of the host: the request itself and the last minute up to it.
struct AlertInput {
    int64_t timeUs = 0;
    bool reached = false;        // an echo reply
    int32_t missedInARow = 0;    // requests without an echo reply up to and including this one
    int32_t minuteRequests = 0;  // requests over the last minute, this one included
    int32_t minuteReplies = 0;
    double minuteLossPercent = 0;
    int64_t minuteAverageUs = 0;  // of the replies; 0 when there is none
};

struct StateTransition {
    HostState from = HostState::WAITING;
    HostState to = HostState::WAITING;
    std::string reason;
};

class AlertRules {
public:
    static constexpr int64_t RECOVER_AFTER_US = 10'000'000;
    static constexpr int32_t MINIMUM_REQUESTS = 5;
    static constexpr double LOSS_MARGIN_PERCENT = 5;
    static constexpr double AVERAGE_MARGIN = 0.9;

    explicit AlertRules(AlertThresholds thresholds = {}) : limits(thresholds) {}
    void SetThresholds(const AlertThresholds& thresholds) { limits = thresholds; }
    const AlertThresholds& Thresholds() const { return limits; }
    HostState State() const { return state; }

    // A request is done; the change it brings, if any.
    std::optional<StateTransition> Request(const AlertInput& input);
    // The host's name did not resolve.
    std::optional<StateTransition> Unresolved();

private:
    // The state this request alone points to, with its reason.
    HostState Verdict(const AlertInput& input, std::string& reason) const;
    std::optional<StateTransition> MoveTo(HostState next, std::string reason);

    AlertThresholds limits;
    HostState state = HostState::WAITING;
    // A better state seen since `betterSinceUs`, waiting to have held long enough.
    std::optional<HostState> better;
    int64_t betterSinceUs = 0;
};

// Whether a change is worth a desktop notification: every change but the first verdict
// "up" of a newly watched host (starting to watch twenty hosts gives no twenty pop-ups).
bool ShouldNotify(const StateChange& change);
// "198.18.0.2 is down"; "nowhere.example: Bad host name"
std::string NotificationSummary(const StateChange& change);

}  // namespace watch
