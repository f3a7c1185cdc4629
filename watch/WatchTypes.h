// The words the watch speaks: what became of a request, the states of a host, a change of
// state. The numeric codes are stored in the history file: never renumber one.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace watch {

// What became of one request, as the history keeps it.
enum class Outcome : uint8_t {
    REPLY = 0,               // echo reply
    UNREACHABLE = 1,         // destination unreachable
    TTL_EXPIRED = 2,         // time exceeded in transit
    REASSEMBLY_EXPIRED = 3,  // fragment reassembly time exceeded
    OTHER_ANSWER = 4,        // an answer of another kind
    TIMEOUT = 5,
    NEEDS_FRAGMENT = 6,  // too big to send with Don't Fragment
    FAILED = 7,          // the send or the wait failed
};
constexpr int OUTCOME_COUNT = 8;

// "reply", "unreachable", "ttl_expired", "reassembly_expired", "other_answer", "timeout",
// "needs_fragment", "error"; the history's outcome_names table holds the same.
const char* OutcomeName(Outcome outcome);
std::optional<Outcome> OutcomeFromName(const std::string& name);
std::optional<Outcome> OutcomeFromCode(int code);
// Only an echo reply means the host itself answered; every other outcome counts as lost.
inline bool Reached(Outcome outcome)
{
    return outcome == Outcome::REPLY;
}

enum class HostState : uint8_t {
    WAITING = 0,  // watched, no verdict yet
    UP = 1,
    DEGRADED = 2,
    DOWN = 3,
    BAD_HOST_NAME = 4,  // the name does not resolve
};
constexpr int HOST_STATE_COUNT = 5;

// The state as a row and a notification show it: "waiting", "up", "degraded", "down",
// "Bad host name" (the main dialog's own words for a name that does not resolve).
const char* StateName(HostState state);
std::optional<HostState> StateFromCode(int code);

// One change of a host's state.
struct StateChange {
    int64_t timeUs = 0;  // UTC, microseconds since 1970
    std::string host;
    HostState from = HostState::WAITING;
    HostState to = HostState::WAITING;
    std::string reason;  // why, in words ("3 requests in a row without a reply")
};

}  // namespace watch
