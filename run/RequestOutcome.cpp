/*
 * Turns a probe's result into one outcome and gives that outcome its names and its group.
 * OutcomeOf decides from the result alone, except for a reply, where ANSWER_OUTCOMES is searched
 * by family, type and code. The name functions look the outcome up in OUTCOME_NAMES, while the
 * three tests at the end use its value alone.
 */
#include "run/RequestOutcome.h"

#include "engine/EchoProbe.h"
#include "engine/IcmpWire.h"

const OutcomeNames OUTCOME_NAMES[9] = {
    {OUTCOME_REPLY, "reply", "reply"},
    {OUTCOME_UNREACHABLE, "unreachable", "unreachable"},
    {OUTCOME_TTL_EXPIRED, "ttl_expired", "ttl_expired"},
    {OUTCOME_REASSEMBLY_EXPIRED, "reassembly_expired", "reassembly_expired"},
    // The two names have always differed; files and scripts rely on each.
    {OUTCOME_OTHER_ANSWER, "other_answer", "other_reply"},
    {OUTCOME_TIMEOUT, "timeout", "timeout"},
    {OUTCOME_NEEDS_FRAGMENT, "needs_fragment", "needs_fragment"},
    {OUTCOME_ERROR, "error", "error"},
    {OUTCOME_CANCELLED, "cancelled", nullptr},
};

namespace {

// Rows are matched by value, but the fallback goes by position: OUTCOME_ERROR is 7, so its row
// must stay the eighth.
const OutcomeNames& NamesOf(RequestOutcome outcome)
{
    for (const OutcomeNames& names : OUTCOME_NAMES)
        if (names.outcome == outcome)
            return names;
    return OUTCOME_NAMES[OUTCOME_ERROR];
}

// How each answer type is named; code -1 stands for any code. Unlisted: OUTCOME_OTHER_ANSWER.
const struct {
    AddressFamily family;
    uint8_t type;
    // Signed and wider than the uint8_t it is compared with, so -1 cannot clash with a real code.
    int32_t code;
    RequestOutcome outcome;
} ANSWER_OUTCOMES[] = {
    {FAMILY_IPV4, ICMP_TYPE_ECHO_REPLY, -1, OUTCOME_REPLY},
    {FAMILY_IPV4, ICMP_TYPE_DEST_UNREACHABLE, -1, OUTCOME_UNREACHABLE},
    {FAMILY_IPV4, ICMP_TYPE_TIME_EXCEEDED, 0, OUTCOME_TTL_EXPIRED},
    {FAMILY_IPV4, ICMP_TYPE_TIME_EXCEEDED, 1, OUTCOME_REASSEMBLY_EXPIRED},
    {FAMILY_IPV6, ICMP6_TYPE_ECHO_REPLY, -1, OUTCOME_REPLY},
    {FAMILY_IPV6, ICMP6_TYPE_DEST_UNREACHABLE, -1, OUTCOME_UNREACHABLE},
    {FAMILY_IPV6, ICMP6_TYPE_TIME_EXCEEDED, 0, OUTCOME_TTL_EXPIRED},
    {FAMILY_IPV6, ICMP6_TYPE_TIME_EXCEEDED, 1, OUTCOME_REASSEMBLY_EXPIRED},
};

}  // namespace

const char* OutcomeName(RequestOutcome outcome)
{
    return NamesOf(outcome).csv;
}

const char* OutcomeJsonEvent(RequestOutcome outcome)
{
    return NamesOf(outcome).json;
}

RequestOutcome OutcomeOf(int32_t result, AddressFamily family, uint8_t icmpType, uint8_t icmpCode)
{
    switch (result) {
    case RESULT_REPLY:
        // The family must match as well: type 3 is unreachable in ICMPv4 but time exceeded in
        // ICMPv6. An ICMPv4 type 11 with code 1 finds the reassembly row; with code 2 it finds
        // none.
        for (const auto& a : ANSWER_OUTCOMES)
            if (a.family == family && a.type == icmpType && (a.code < 0 || a.code == icmpCode))
                return a.outcome;
        return OUTCOME_OTHER_ANSWER;
    case RESULT_TIMED_OUT:
        return OUTCOME_TIMEOUT;
    case RESULT_NEEDS_FRAGMENT:
        return OUTCOME_NEEDS_FRAGMENT;
    case RESULT_CANCELLED:
        return OUTCOME_CANCELLED;
    default:
        return OUTCOME_ERROR;
    }
}

// Relies on the five answers keeping the values 0 to 4 with nothing else among them.
bool IsAnswer(RequestOutcome outcome)
{
    return outcome >= OUTCOME_REPLY && outcome <= OUTCOME_OTHER_ANSWER;
}

bool IsCounted(RequestOutcome outcome)
{
    return IsAnswer(outcome) || outcome == OUTCOME_TIMEOUT;
}

bool IsFailure(RequestOutcome outcome)
{
    return outcome == OUTCOME_NEEDS_FRAGMENT || outcome == OUTCOME_ERROR;
}
