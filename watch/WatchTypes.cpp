/*
 * Translates outcomes and host states between enum values, numeric codes and display words, using
 * two constant tables indexed by code.
 */
#include "watch/WatchTypes.h"

namespace watch {
namespace {

// Position is the code, so the order must follow the enum: "timeout" sits at index 5, as TIMEOUT =
// 5.
const char* const OUTCOME_NAMES[OUTCOME_COUNT] = {
    "reply", "unreachable", "ttl_expired", "reassembly_expired", "other_answer", "timeout", "needs_fragment", "error",
};
const char* const STATE_NAMES[HOST_STATE_COUNT] = {"waiting", "up", "degraded", "down", "Bad host name"};

}  // namespace

const char* OutcomeName(Outcome outcome)
{
    // The enum's underlying type is unsigned, so only the upper bound needs checking.
    auto code = static_cast<int>(outcome);
    return code < OUTCOME_COUNT ? OUTCOME_NAMES[code] : "unknown";
}

std::optional<Outcome> OutcomeFromName(const std::string& name)
{
    // The match is exact and case-sensitive; "unknown" yields nothing.
    for (int code = 0; code < OUTCOME_COUNT; ++code)
        if (name == OUTCOME_NAMES[code])
            return static_cast<Outcome>(code);
    return std::nullopt;
}

std::optional<Outcome> OutcomeFromCode(int code)
{
    if (code < 0 || code >= OUTCOME_COUNT)
        return std::nullopt;
    return static_cast<Outcome>(code);
}

const char* StateName(HostState state)
{
    auto code = static_cast<int>(state);
    return code < HOST_STATE_COUNT ? STATE_NAMES[code] : "unknown";
}

std::optional<HostState> StateFromCode(int code)
{
    // A plain int can be negative, so both ends are checked before the cast.
    if (code < 0 || code >= HOST_STATE_COUNT)
        return std::nullopt;
    return static_cast<HostState>(code);
}

}  // namespace watch
