#include "watch/AlertRules.h"

#include <cmath>
#include <string>

namespace watch {
namespace {

// Down is worst; waiting and a bad name stand outside the order.
int Severity(HostState state)
{
    switch (state) {
    case HostState::UP:
        return 1;
    case HostState::DEGRADED:
        return 2;
    case HostState::DOWN:
        return 3;
    default:
        return 0;
    }
}

std::string Percent(double value)
{
    return std::to_string(static_cast<int>(std::lround(value))) + " %";
}

std::string Milliseconds(int64_t us)
{
    return std::to_string((us + 500) / 1000) + " ms";
}

}  // namespace

HostState AlertRules::Verdict(const AlertInput& input, std::string& reason) const
{
    if (input.missedInARow >= limits.downAfter) {
        reason = std::to_string(input.missedInARow) + " requests in a row without a reply";
        return HostState::DOWN;
    }
    bool judged = input.minuteRequests >= MINIMUM_REQUESTS;
    // Leaving degraded asks for figures clear of the thresholds.
    bool leaving = state == HostState::DEGRADED;
    double lossLimit = limits.degradedLossPercent - (leaving ? LOSS_MARGIN_PERCENT : 0);
    double averageLimit = static_cast<double>(limits.degradedAverageUs) * (leaving ? AVERAGE_MARGIN : 1);
    if (judged && input.minuteLossPercent >= lossLimit) {
        reason = "loss " + Percent(input.minuteLossPercent) + " over the last minute";
        return HostState::DEGRADED;
    }
    if (judged && input.minuteReplies > 0 && static_cast<double>(input.minuteAverageUs) >= averageLimit) {
        reason = "average " + Milliseconds(input.minuteAverageUs) + " over the last minute";
        return HostState::DEGRADED;
    }
    if (input.reached) {
        reason = "replies again";
        return HostState::UP;
    }
    // A lost request short of the thresholds changes nothing, but it does end a bad name:
    // the name resolved.
    reason = "the name resolves";
    return state == HostState::BAD_HOST_NAME ? HostState::WAITING : state;
}

std::optional<StateTransition> AlertRules::Request(const AlertInput& input)
{
    std::string reason;
    HostState next = Verdict(input, reason);
    if (next == state) {
        better.reset();
        return std::nullopt;
    }
    bool recovering = Severity(next) > 0 && Severity(next) < Severity(state);
    if (!recovering)
        return MoveTo(next, reason);
    // Better, but it has to hold; a recovery towards up or degraded alike keeps counting.
    if (!better)
        betterSinceUs = input.timeUs;
    better = next;
    if (input.timeUs - betterSinceUs < RECOVER_AFTER_US)
        return std::nullopt;
    return MoveTo(next, reason);
}

std::optional<StateTransition> AlertRules::Unresolved()
{
    if (state == HostState::BAD_HOST_NAME)
        return std::nullopt;
    return MoveTo(HostState::BAD_HOST_NAME, "the name does not resolve");
}

std::optional<StateTransition> AlertRules::MoveTo(HostState next, std::string reason)
{
    StateTransition transition{state, next, std::move(reason)};
    state = next;
    better.reset();
    return transition;
}

bool ShouldNotify(const StateChange& change)
{
    return !(change.from == HostState::WAITING && change.to == HostState::UP);
}

std::string NotificationSummary(const StateChange& change)
{
    if (change.to == HostState::BAD_HOST_NAME)
        return change.host + ": " + StateName(change.to);
    return change.host + " is " + StateName(change.to);
}

}  // namespace watch
